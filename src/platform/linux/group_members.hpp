#pragma once
// Who is in a group: the users it lists and those who have it as their primary group;
// and the names the folder rule's refusals show.

#include <sys/types.h>

#include <string>

namespace vella::platform {

struct GroupOthers {
  bool others = true;  // a member other than the player and root
  std::string name;    // the group's name, or its number when it has none
};

// The group `gid`. A lookup that fails counts as others.
GroupOthers group_others(gid_t gid);

// The user's name, or the number when it has none.
std::string user_name(uid_t uid);

}  // namespace vella::platform
