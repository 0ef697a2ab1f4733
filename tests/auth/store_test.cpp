// The key file and the link file on disk, and the status and credential
// they make.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "auth/auth.h"
#include "fakes/code_name.h"
#include "files/files.h"
#include "support/net_client.h"
#include "support/swap.h"
#include "support/temp_dir.h"

namespace {

using auth::AiStatus;
using auth::Auth;
using auth::KeyMap;
using auth::Link;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using testing_support::test_client;

// Permission bits only: the mask drops the file type, so a regular file with mode 0100600 gives
// 0600. An absent path gives 0, which fails any comparison with an expected mode. stat follows
// symbolic links, so the mode is that of the target.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

struct CredentialFiles : testing::Test {
  // Declared before auth because auth is built from its path; members are also destroyed in
  // reverse, so the folder outlives the object using it.
  TempDir dir;
  Auth auth{dir.path(), "https://talvon.example", test_client()};

  std::filesystem::path keys() const { return dir / "ai-keys.json"; }
  std::filesystem::path link() const { return dir.path() / "chatgpt" / "talvon-link.json"; }
  // Writes straight to disk, past the store, so a test can plant content that store_keys would not
  // produce.
  void put_keys(std::string_view content) { write_file(keys(), content); }
  void put_link(const Link& l) { write_file(link(), auth::to_json(l)); }
};

TEST_F(CredentialFiles, KeysWrittenExactlyAndPrivately) {
  // The keys go in with openai first and come out with anthropic first: the file follows the
  // sorted order of the map, not the order of insertion.
  ASSERT_TRUE(auth.store_keys({{"openai", "sk-1"}, {"anthropic", "sk-ant"}}));
  EXPECT_EQ(read_file(keys()), "{\n  \"anthropic\": \"sk-ant\",\n  \"openai\": \"sk-1\"\n}");
  EXPECT_EQ(mode_of(keys()), 0600u);
  EXPECT_EQ(auth.load_keys(), (KeyMap{{"openai", "sk-1"}, {"anthropic", "sk-ant"}}));
}

// Spaces matter only in deciding whether a key is blank. A key with other characters is handed out
// with its surrounding spaces, while a blank one gives the same answer as an absent one.
TEST_F(CredentialFiles, KeyIsReturnedAsStoredWhenNotBlank) {
  put_keys(R"({"openai":"  sk-1  ","gemini":"   ","anthropic":""})");
  EXPECT_EQ(auth.key("openai"), "  sk-1  ");
  EXPECT_EQ(auth.key("gemini"), std::nullopt);
  EXPECT_EQ(auth.key("anthropic"), std::nullopt);
  EXPECT_EQ(auth.key("openrouter"), std::nullopt);
}

TEST_F(CredentialFiles, StatusTable) {
  put_keys(R"({"openai":"  sk-12345  ","gemini":"   "})");
  const auth::ChatgptStatus unshared{
      .connected = true, .email = "ada@example.com", .name = std::nullopt, .sharing = false};
  put_link({.token = "tok", .email = "ada@example.com", .sharing = false, .saved_at = 1});
  // The hint skips the outer spaces: "  sk-12345  " gives 2345, not two digits and two spaces. The
  // blank gemini key gets no hint at all.
  const std::map<std::string, std::string> hints{{"openai", "\u20262345"}};
  struct Row {
    std::optional<std::string> provider;
    bool ready;
  };
  const Row rows[] = {
      {std::nullopt, false}, {"chatgpt", false},  // linked, but sharing not allowed
      {"openai", true},      {"gemini", false},   // a blank key is no key
      {"anthropic", false},
  };
  // The status repeats the provider it was asked about even when that one is not ready. Only ready
  // varies with the provider; the link and the hints stay the same in each row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider.value_or("(none)"));
    EXPECT_EQ(
        auth.status(row.provider),
        (AiStatus{
            .provider = row.provider, .ready = row.ready, .chatgpt = unshared, .keys = hints}));
  }
  // Sharing allowed: ChatGPT is ready.
  put_link({.token = "tok", .sharing = true, .saved_at = 1});
  EXPECT_TRUE(auth.status("chatgpt").ready);
  // Nothing stored at all.
  std::filesystem::remove(keys());
  auth.forget_link();
  // With both files gone the status equals a default-made AiStatus, so its defaults have to mean
  // "nothing stored".
  EXPECT_EQ(auth.status(std::nullopt), AiStatus{});
}

TEST_F(CredentialFiles, CredentialSentences) {
  using Kind = auth::Credential::Kind;
  put_keys(R"({"openai":" sk-1 ","gemini":"  "})");
  // The refusals differ so the user can tell what to do: no link, a link without sharing, and no
  // key each have their own sentence. The link file is replaced between the calls, and each answer
  // follows the new content.
  EXPECT_EQ(auth.credential("chatgpt"), Err(std::string(auth::NO_LINK)));
  put_link({.token = "tok", .sharing = false, .saved_at = 1});
  EXPECT_EQ(auth.credential("chatgpt"), Err(std::string(auth::NO_SHARING)));
  put_link({.token = "tok", .sharing = true, .saved_at = 1});
  EXPECT_EQ(auth.credential("chatgpt"),
            (auth::Credential{.kind = Kind::ChatgptLink, .secret = "tok"}));
  EXPECT_EQ(auth.credential("openai"),
            (auth::Credential{.kind = Kind::ApiKey, .secret = " sk-1 "}));
  // A blank key and an absent one share a sentence.
  EXPECT_EQ(auth.credential("gemini"), Err(std::string(auth::NO_KEY)));
  EXPECT_EQ(auth.credential("anthropic"), Err(std::string(auth::NO_KEY)));
}

TEST_F(CredentialFiles, RemovingAnAbsentKeyWritesNothing) {
  put_keys(R"({"openai":"sk-1"})");
  const auto before = files::stamp(keys());
  ASSERT_TRUE(before);
  // Gives the clock time to move on, so that a rewrite with the same content would still show in
  // the file's stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auth.remove_key("gemini");
  EXPECT_EQ(files::stamp(keys()), before);
  // The compact text is a second sign that the file was not rewritten.
  EXPECT_EQ(read_file(keys()), R"({"openai":"sk-1"})");

  auth.remove_key("openai");
  // Removing the last key leaves an empty object rather than deleting the file.
  EXPECT_EQ(read_file(keys()), "{}");
  // No file at all: still nothing written.
  std::filesystem::remove(keys());
  auth.remove_key("openai");
  EXPECT_FALSE(std::filesystem::exists(keys()));
}

// Key changes made at the same moment must not undo each other: every
// read-modify-write holds the key lock.
TEST_F(CredentialFiles, ConcurrentUpdatesAllSurvive) {
  constexpr int kEach = 40;
  // The two threads use different prefixes, so their names never clash: a0 to a39 and b0 to b39
  // make 80 entries. If one thread saved a map read before the other's save, an entry would be
  // lost and the count would fall short.
  auto add = [&](std::string prefix) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_TRUE(auth.update_keys([&](KeyMap& k) {
        k[prefix + std::to_string(i)] = "sk-" + prefix;
        return true;
      }));
    }
  };
  std::thread a(add, "a");
  std::thread b(add, "b");
  // Both threads use auth and add by reference, so they must finish before the result is read and
  // the test returns.
  a.join();
  b.join();
  EXPECT_EQ(auth.load_keys().size(), size_t{2 * kEach});
}

// A key file that does not read counts as no keys, and is kept aside before
// a store replaces it, so that the next save does not wipe the keys in it.
TEST_F(CredentialFiles, UnreadableKeyFileIsKeptAside) {
  // Well-formed JSON apart from its size: the text around the key adds 13 bytes to FILE_CAP, so
  // only the cap can be the reason for refusing it.
  const std::string big = R"({"openai":")" + std::string(auth::FILE_CAP, 'k') + "\"}";
  const std::pair<std::string, std::string> bad[] = {
      {"an array", R"(["sk-secret-1"])"},
      {"a number value", R"({"openai":"sk-secret-1","gemini":5})"},
      {"trailing text", R"({"openai":"sk-secret-1"} x)"},
      {"over 1 MiB", big},
      {"invalid UTF-8", "{\"openai\":\"sk-secret-1\xff\"}"},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    // The file is then opened to mode 0644, so finding 0600 on the kept copy shows that it was
    // tightened and did not just inherit its mode.
    put_keys(bytes);
    ::chmod(keys().c_str(), 0644);
    // Loading alone treats the file as empty and leaves it in place; it is the store below that
    // moves the old bytes aside.
    EXPECT_TRUE(auth.load_keys().empty());
    EXPECT_EQ(auth.key("openai"), std::nullopt);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(auth.store_keys({{"gemini", "g-new"}}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.starts_with("keys: ai-keys.json could not be read (")) << log;
    // One line in all, and without the content: a parser message quoting the text around an error
    // could otherwise put a key in the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(log.find("sk-secret"), std::string::npos) << log;

    const auto aside = dir / "ai-keys.bad.json";
    EXPECT_EQ(read_file(aside), bytes);
    EXPECT_EQ(mode_of(aside), 0600u);
    EXPECT_EQ(auth.load_keys(), (KeyMap{{"gemini", "g-new"}}));
    // Frees the plain name for the next row; otherwise its copy would be given a number and the
    // check above would look at the wrong file.
    std::filesystem::remove(aside);
  }

  // A kept file is never replaced: the next one takes a number.
  write_file(dir / "ai-keys.bad.json", "first");
  write_file(dir / "ai-keys.bad.1.json", "second");
  put_keys("third");
  testing::internal::CaptureStderr();
  // Storing an empty map also replaces the file, so it has to keep the unreadable one too. The
  // plain name and number 1 are taken, so "third" goes to number 2.
  ASSERT_TRUE(auth.store_keys({}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(dir / "ai-keys.bad.json"), "first");
  EXPECT_EQ(read_file(dir / "ai-keys.bad.1.json"), "second");
  EXPECT_EQ(read_file(dir / "ai-keys.bad.2.json"), "third");

  // A file that reads, or none, is simply replaced.
  testing::internal::CaptureStderr();
  // The store before this left a readable "{}", so this call has nothing to keep aside; the one
  // after it finds no file at all. Both must stay silent.
  ASSERT_TRUE(auth.store_keys({{"openai", "x"}}));
  std::filesystem::remove(keys());
  ASSERT_TRUE(auth.store_keys({{"openai", "y"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "ai-keys.bad.3.json"));
}

// The file reads as holding no keys, so there is nothing to remove and no write follows. That is
// also why no copy is set aside here.
TEST_F(CredentialFiles, RemovingFromAnUnreadableFileLeavesIt) {
  put_keys(R"({"openai":"sk-1"} x)");
  auth.remove_key("openai");
  EXPECT_EQ(read_file(keys()), R"({"openai":"sk-1"} x)");
}

TEST_F(CredentialFiles, KeyWriteFailure) {
  put_keys(R"({"openai":"sk-1"})");
  // The temporary file's name taken by a folder: the write cannot start.
  std::filesystem::create_directories(dir / "ai-keys.tmp");
  testing::internal::CaptureStderr();
  // The new content goes to the temporary name before it replaces the key file, so a write that
  // fails there leaves the old key usable.
  EXPECT_EQ(auth.store_keys({{"openai", "sk-2"}}), Err(std::string(auth::COULDNT_SAVE_KEY)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("keys: ")) << log;
  // The prefix is shared by the old key and the new one, so this covers both.
  EXPECT_EQ(log.find("sk-"), std::string::npos);
  EXPECT_EQ(read_file(keys()), R"({"openai":"sk-1"})");
  // remove_key ignores it.
  auth.remove_key("openai");
  EXPECT_EQ(auth.key("openai"), "sk-1");
}

TEST_F(CredentialFiles, LinkSavedPrivatelyInAPrivateFolder) {
  const Link l{.token = "tok",
               .email = "ada@example.com",
               .name = "Ada",
               .sharing = true,
               .saved_at = 1'700'000'000};
  // The chatgpt folder does not exist yet, so save_link has to make it, and the mode check below
  // covers a newly made folder.
  ASSERT_TRUE(auth.save_link(l));
  EXPECT_EQ(read_file(link()), auth::to_json(l));
  EXPECT_EQ(mode_of(link()), 0600u);
  EXPECT_EQ(mode_of(link().parent_path()), 0700u);
  EXPECT_EQ(auth.load_link(), l);
  EXPECT_EQ(auth.chatgpt(),
            (auth::ChatgptStatus{
                .connected = true, .email = "ada@example.com", .name = "Ada", .sharing = true}));
  auth.forget_link();
  EXPECT_FALSE(std::filesystem::exists(link()));
  EXPECT_EQ(auth.load_link(), std::nullopt);
  auth.forget_link();  // nothing there: no harm
}

// The link's folder is ours alone: made owner-only with the data folder at
// first start, tightened when found open, and never a link to elsewhere.
TEST_F(CredentialFiles, LinkFolderIsPrivateAndNeverALink) {
  const Link l{.token = "tok", .sharing = true, .saved_at = 1};
  {
    // A data folder that does not exist either, so both levels are created on the way to the first
    // saved link.
    const auto data = dir / "first-start";
    Auth fresh{data, "https://talvon.example", test_client()};
    ASSERT_TRUE(fresh.save_link(l));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "chatgpt"), 0700u);
  }

  std::filesystem::create_directory(dir / "chatgpt");
  ::chmod((dir / "chatgpt").c_str(), 0755);
  // An existing folder that is too open is repaired, not refused: the link is still saved, and the
  // log names the folder and its former mode.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(auth.save_link(l));
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "files: " + (dir / "chatgpt").string() + " was open to others (0755); made owner-only\n");
  EXPECT_EQ(mode_of(dir / "chatgpt"), 0700u);
  EXPECT_EQ(auth.load_link(), l);

  std::filesystem::remove_all(dir / "chatgpt");
  const auto elsewhere = dir / "elsewhere";
  // The target is left wide open on purpose. Were the link followed, the tightening would change
  // this mode or a file would appear inside; the checks at the end look for both.
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);
  std::filesystem::create_directory_symlink(elsewhere, dir / "chatgpt");
  testing::internal::CaptureStderr();
  EXPECT_EQ(auth.save_link(l), Err(std::string(auth::COULDNT_SAVE_LINK)));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("link: "));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(mode_of(elsewhere), 0777u);
}

TEST_F(CredentialFiles, LinkThatCountsAsNone) {
  // One defect in each row: an empty token, a member given twice, a negative time, a fractional
  // time, and a number where a boolean belongs. Any of them voids the whole link; no field is
  // picked out of a damaged file.
  const std::string bad[] = {
      R"({"token":"","sharing":true,"saved_at":1})",
      R"({"token":"a","token":"b","sharing":true,"saved_at":1})",
      R"({"token":"a","sharing":true,"saved_at":-3})",
      R"({"token":"a","sharing":true,"saved_at":2.5})",
      R"({"token":"a","sharing":1,"saved_at":2})",
  };
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes);
    write_file(link(), bytes);
    EXPECT_EQ(auth.load_link(), std::nullopt);
    EXPECT_EQ(auth.chatgpt(), auth::ChatgptStatus{});
  }
}

TEST_F(CredentialFiles, LinkWriteFailure) {
  std::filesystem::create_directories(dir.path() / "chatgpt" / "talvon-link.tmp");
  // Owner-only from the outset, so that no line about an open folder comes before the "link: "
  // line the test expects first.
  std::filesystem::permissions(dir.path() / "chatgpt", std::filesystem::perms::owner_all);
  testing::internal::CaptureStderr();
  EXPECT_EQ(auth.save_link({.token = "tok-secret", .sharing = true}),
            Err(std::string(auth::COULDNT_SAVE_LINK)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("link: ")) << log;
  EXPECT_EQ(log.find("tok-secret"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(link()));
}

}  // namespace

namespace {

// A JSON escape makes any character out of plain ASCII bytes: keys and the
// link's token are held to what the files decode to. Out of shape, a key is
// not set and the link is none; nothing goes out with them, and neither file
// is touched.
TEST(CredentialEscapes, HeldToWhatTheFilesDecodeTo) {
  fakes::FakeCodeName site;
  TempDir dir;
  Auth auth(dir.path(), site.url(), test_client());
  const auto keys = dir / "ai-keys.json";
  const auto link = dir / "chatgpt" / "talvon-link.json";
  auto key_file = [](std::string_view key) {
    return R"({"openai":"sk-)" + std::string(key) + R"(-0123456789abcdef"})";
  };
  auto link_file = [](std::string_view token) {
    return R"({"token":")" + std::string(token) +
           R"(","email":null,"name":null,"sharing":true,"saved_at":1})";
  };
  std::filesystem::create_directory(dir / "chatgpt");

  // Turns either outcome into text for comparison; a credential that was given shows as a fixed
  // word and not as its secret.
  auto refusal = [](const Result<auth::Credential>& c) { return c ? "(given)" : c.error(); };

  // In shape, both count.
  write_file(keys, key_file("good"));
  // The accepted case comes first and uses the same templates, so the refusals below can only come
  // from the escapes. The token runs through punctuation that is allowed and ends in equals signs.
  write_file(link, link_file("aZ09-._~+/=="));
  site.know("aZ09-._~+/==");
  EXPECT_TRUE(auth.key("openai"));
  EXPECT_TRUE(auth.status(std::string("chatgpt")).ready);

  // A lone low surrogate, a lone high surrogate, a NUL, a line break that would begin a new header
  // line, and a tab.
  for (std::string_view bad :
       {R"(t\udfffk)", R"(t\ud800k)", R"(t\u0000k)", R"(t\r\nX-Injected: yes)", R"(t\tk)"}) {
    SCOPED_TRACE(bad);
    write_file(keys, key_file(bad));
    write_file(link, link_file(bad));
    // Counted anew for each case and compared after the refresh and the sign-out, both of which
    // would have reason to contact the site if the token counted.
    const size_t requests = site.server().log().size();
    EXPECT_EQ(auth.key("openai"), std::nullopt);
    EXPECT_EQ(refusal(auth.credential("openai")), auth::NO_KEY);
    EXPECT_EQ(auth.load_link(), std::nullopt);
    EXPECT_EQ(refusal(auth.credential("chatgpt")), auth::NO_LINK);
    const AiStatus status = auth.status(std::string("openai"));
    EXPECT_FALSE(status.ready);
    EXPECT_TRUE(status.keys.empty());
    EXPECT_FALSE(status.chatgpt.connected);
    auth.refresh_chatgpt();
    // With no usable link there is nothing to end, so signing out succeeds without a request and
    // leaves the damaged link file where it is.
    EXPECT_TRUE(auth.sign_out());
    EXPECT_EQ(site.server().log().size(), requests);
    EXPECT_EQ(read_file(keys), key_file(bad));
    EXPECT_EQ(read_file(link), link_file(bad));
  }
}

// A chatgpt folder that is a link, there from the start or swapped in at
// any point between a check and its act: someone else's link file is never
// used as the user's, sent, deleted or migrated, and nothing is written
// there.
TEST(CredentialFilesHeld, ALinkedChatgptFolderIsSomeoneElses) {
  const Link theirs{.token = "their-token", .email = "them@example.com", .sharing = true};
  // One full pass in fresh folders: plant the other person's files, let the callback put the link
  // in place or arrange the swap, then run each operation that touches the folder and compare.
  const auto round = [&](const std::function<void(const std::filesystem::path&,
                                                  const std::filesystem::path&)>& link) {
    TempDir dir, outside;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // Valid content under the very names that are looked for, so following the link would yield a
    // working token and a key to move.
    write_file(outside / "talvon-link.json", auth::to_json(theirs));
    write_file(outside / std::string(auth::LEGACY_KEY_FILE), R"({"api_key":"sk-theirs"})");
    const auto before = testing_support::tree(outside.path());
    Auth auth{dir.path(), "https://talvon.example", test_client()};
    link(dir / "chatgpt", outside.path());
    testing::internal::CaptureStderr();
    // The calls run from reading to deleting, migrating and writing, so a swap can fall into any
    // of them. Their output is captured only to keep it out of the test log.
    EXPECT_FALSE(auth.chatgpt().connected);
    EXPECT_FALSE(auth.credential("chatgpt"));
    auth.forget_link();
    auth::migrate_legacy_key(auth);
    (void)auth.save_link(Link{.token = "mine", .sharing = true});
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(auth.key("openai"), std::nullopt);
    // Comparing the whole tree catches a deleted link, a moved key and a newly written file in one
    // check.
    EXPECT_EQ(testing_support::tree(outside.path()), before);
  };
  // There from the start.
  round([](const auto& folder, const auto& outside) {
    std::filesystem::create_directory_symlink(outside, folder);
  });
  // Swapped in at every point of the seam.
  for (int at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    round([at](const auto& folder, const auto& outside) {
      // The folder starts out real, so the early checks pass and the swap comes between a check
      // and the act that relies on it.
      std::filesystem::create_directory(folder);
      // The inner lambda runs after this callback has returned, when the temporary path passed as
      // folder is gone, so it has to copy both paths.
      files::fault::set(testing_support::EveryPoint::swapping(
          at, [=] { testing_support::swap_for_link(folder, outside); }));
    });
    // The hook is set outside the round's own objects and would stay in force for later rounds and
    // tests, so it is cleared after each pass.
    files::fault::set({});
  }
}

}  // namespace
