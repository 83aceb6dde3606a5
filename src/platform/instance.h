// One program per data folder. The program that starts first on a launcher folder holds a
// lock on the folder itself, and on a file in it, for as long as its process lives (the system
// lets go of them when the process ends, however it ends: no stale marker is ever left;
// removing the file releases nothing), and answers later starts on a local socket beside it,
// so that a second start of the window can hand over to the first.
//
// Both files are named here so that whatever empties the launcher folder leaves them alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::platform {

inline constexpr std::string_view kInstanceLockName = ".corvalith.lock";
inline constexpr std::string_view kInstanceSocketName = ".corvalith.sock";

enum class InstanceLock { Taken, HeldElsewhere };

// Takes the lock of `folder` without waiting, making the folder (and the lock file) when
// missing; nothing else is written. Taken: this process holds it until it ends (the descriptors
// are not inherited by children or across exec). HeldElsewhere: a running program holds the
// folder or the lock file (a program of an earlier build locks only the file).
// Fails with the cause when the folder or its lock file cannot be used (a lock file that is a
// link, a FIFO or a device is never opened through).
Result<InstanceLock> take_instance_lock(const std::filesystem::path& folder);

// What the holder answers a later start; called on the serving thread with the request line.
using InstanceRequestHandler = std::function<std::string(std::string_view request)>;

// Serves requests on the socket in `folder` (any old socket there is replaced) from a thread
// of its own, for the life of the process. Callers are read side by side, each for at most 2 s,
// at most 64 at once (a new one closes the oldest), so that callers which say nothing hold up
// no other. Only a peer running as the same user is answered. Call once, after take_instance_lock answered Taken. Fails
// with the cause when the socket cannot be made.
Status serve_instance_requests(const std::filesystem::path& folder, InstanceRequestHandler handler);

// Sends one request line to the program serving `folder` and answers its one-line reply.
// Waits at most `limit` in all, the connection included (a holder that has the lock but not
// yet its socket, or whose queue of callers is full, is tried again within it). Fails with the cause: nobody answers,
// or the server is another user's.
Result<std::string> ask_instance(const std::filesystem::path& folder, std::string_view request,
                                 std::chrono::milliseconds limit);

}  // namespace corvalith::platform
