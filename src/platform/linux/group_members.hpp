#pragma once
// Who, besides a folder's owner, may write a folder through its group: the users the
// group lists and those who have it as their primary group.

#include <sys/types.h>

#include <string>

namespace vella::platform {

struct GroupWriters {
  bool others = true;  // a member other than the player, root and the folder's owner
  std::string name;    // the group's name, or its number when it has none
};

// The group `gid` of a folder owned by `owner`. A lookup that fails counts as others.
GroupWriters group_writers(gid_t gid, uid_t owner);

}  // namespace vella::platform
