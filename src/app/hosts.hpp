#pragma once
// The addresses behind the roles that the content security policy, the updater and the HTTP
// scope name. The real hosts are not known to this build; each role is a reserved example
// domain, defined once here.

#include <string_view>

namespace quillora::app::hosts {

// The platform's production REST API.
inline constexpr std::string_view kApi = "api.halvercomb.example";
// The platform's development REST API.
inline constexpr std::string_view kDevelopmentApi = "api.dev.halvercomb.example";
// The REST API of a developer's own machine (an https origin with its port).
inline constexpr std::string_view kLocalDevelopmentApiOrigin = "https://localhost:8443";
// The platform's file host (exam pages, reports).
inline constexpr std::string_view kFiles = "files.halvercomb.example";
// The host of the update manifest.
inline constexpr std::string_view kRelease = "releases.halvercomb.example";
// The crash-report service; every subdomain of it is allowed.
inline constexpr std::string_view kCrashReportDomain = "crash-reports.example";
// The outside background-job service: its API host and its domain (every subdomain).
inline constexpr std::string_view kJobServiceApi = "api.jobs.example";
inline constexpr std::string_view kJobServiceDomain = "jobs.example";
// The outside object-storage service that holds the platform's images (every subdomain).
inline constexpr std::string_view kObjectStorageDomain = "objects.example";
// The shell's IPC endpoint as a plain-HTTP origin.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

}  // namespace quillora::app::hosts
