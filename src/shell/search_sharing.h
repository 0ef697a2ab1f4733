#pragma once
// The immediate refresh of the search addon's file after the sharing choice
// or the game folder changed, so that the addon in the game learns it now
// rather than at the collector's next pass.
#include <string>

namespace shell {

class App;

// What the sightings collector offers here: writing the search addon's file
// in a game folder with the sharing switch. The collector provides it to the
// registry; without one there is nothing to write.
class SearchSync {
 public:
  virtual ~SearchSync() = default;
  // Runs on a task thread under the sightings run lock; it hands its file
  // work to the blocking pool itself.
  virtual void write(const std::string& folder, bool sharing) = 0;
};

// Starts the refresh as a task of its own and returns at once.
void search_sharing_now(App& app);

}  // namespace shell
