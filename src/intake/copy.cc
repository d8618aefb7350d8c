#include "intake/copy.h"

namespace tarnwick {

copy_result copyfile(run& r, const std::string&, const std::string&) { r.flag = 1; return copy_result::no_source; }

}  // namespace tarnwick
