#pragma once
// The user on whose behalf a root instance runs, and dropping to that user.

#include <sys/types.h>

#include <optional>

namespace ostrel::platform {

// The invoking user from PKEXEC_UID or SUDO_UID; none when neither names a
// user other than root.
std::optional<uid_t> invokingUser();
// Becomes the invoking user for good (groups, then group, then user; real,
// effective and saved IDs) and points the session variables at that user.
// True only when the drop held: no ID is root any more and root cannot be
// regained.
bool dropToInvokingUser();

}  // namespace ostrel::platform
