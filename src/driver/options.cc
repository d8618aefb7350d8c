#include "driver/options.h"

namespace tarnwick {

void cmdparse(options&, const std::vector<std::string>&) {}
bool has_arguments(const options&, char, int) { return false; }
const std::string& argument_after(const options& opt, char, int) { return opt.args.at(0); }

}  // namespace tarnwick
