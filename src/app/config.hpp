#pragma once
// The values of the compiled-in configuration record that the context assembles.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

namespace quillora::app::config {

inline constexpr std::string_view kProductName = "Quillora";
// The version is the project's VERSION, in the generated version.hpp (quillora::kVersion).
inline constexpr std::string_view kIdentifier = "com.halvercomb.quillora";

// The updater's public key: the minisign public-key text in standard Base64. The secret half
// is kept outside the repository.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDdBQUQyOUJGNEI4RTNBQzEKUldUQk9vNUx2eW10"
    "ZW1ROTgzZTh4Y3kwdFlPMFdGdE1qV1NXY1d6bmJnYVpKV2k4cGZxcXlWTVEK";

// The settings of the window `main`, in their declared order, under their record names. A
// setting that is not given is null; sizes and positions are 64-bit floats.
boost::json::object main_window_settings();

// The content security policy: seven directives, in order, built from the role hosts.
std::string content_security_policy();

// The updater's service settings: {"endpoints": [manifest address], "pubkey": key}.
boost::json::object updater_settings();

}  // namespace quillora::app::config
