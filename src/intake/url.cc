/*
 * Clears all five of the caller's output strings, whatever the URL holds.
 */
#include "intake/url.h"

namespace tarnwick {

void parse_url(std::string_view, std::string& site, std::string& page, std::string& name, std::string& extn, std::string& ref) { site.clear(); page.clear(); name.clear(); extn.clear(); ref.clear(); }

}  // namespace tarnwick
