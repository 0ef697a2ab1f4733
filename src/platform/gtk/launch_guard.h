#pragma once
// The web engine starts its processes (the pages', the network's) as
// children and waits, on the main loop, for each to tell its process id over
// a socket. A child that dies before it has told it (killed, or crashing as
// it starts) leaves that socket empty, and the engine's launcher answers with
// g_error ("readPIDFromPeer: Unexpected short read from PID socket"): a GLib
// error is fatal whatever G_DEBUG says, and GLib ends the program with a
// breakpoint trap (SIGTRAP). The engine offers its embedder no way to be
// told instead; it takes such a child for a broken installation.
//
// The program must not die with its child, so that one message is caught
// before GLib sees it: the launcher's call is left waiting where it stands
// (it never returns, so GLib never aborts) while the main loop goes on
// running beneath it, and the watchers are told, from a fresh turn of the
// loop, that a launch failed. The failed launch holds its two sockets for
// the rest of the process.
#include <functional>

namespace platform::gtk::launch_guard {

// Tells `failed` about every launch that fails so, until `unwatch` with the
// same owner. Main thread only.
void watch(const void* owner, std::function<void()> failed);
void unwatch(const void* owner);

// Whether an error the engine reports is its launcher's for a child that
// died before telling its process id.
bool is_early_death(const char* format);

}  // namespace platform::gtk::launch_guard
