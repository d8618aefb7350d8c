#include "intake/config.h"

namespace tarnwick {

flow read_config(run&) { return flow::go_on; }

}  // namespace tarnwick
