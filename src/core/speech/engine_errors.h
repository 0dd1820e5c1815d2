// The user's sentences for what the speech engine's host reports.
#pragma once

#include <string>

#include "platform/host_channel.h"

namespace serinota {

// The user's sentence for an engine error; the engine's own text stays in the details.
// `model_name` and `media_file` name what the request was about.
std::string engine_error_message(const platform::HostAnswer& error, const std::string& model_name,
                                 const std::string& media_file);

// The engine's Python environment is missing or broken, with what this installation's user can do.
std::string engine_environment_message();

}  // namespace serinota
