#pragma once
#include <uuid/uuid.h>

#include <string>

namespace vorn {

// Lower-case random UUID, the form the library's records and the scrolling results use.
inline std::string random_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace vorn
