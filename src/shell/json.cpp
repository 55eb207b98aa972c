#include "shell/json.hpp"

namespace quillora::json {

std::string describe(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return v.get_bool() ? "the boolean true" : "the boolean false";
    case boost::json::kind::int64: return "the integer " + std::to_string(v.get_int64());
    case boost::json::kind::uint64: return "the integer " + std::to_string(v.get_uint64());
    case boost::json::kind::double_: return "the number " + boost::json::serialize(v);
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "a sequence";
    case boost::json::kind::object: return "a map";
  }
  return "a value";
}

Failure expected(std::string_view what, const value& found) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(what));
}

Result<std::uint32_t> Reader<std::uint32_t>::read(const value& v) {
  // Boost.JSON parses a number with a fraction or an exponent as a double, so only integer
  // kinds qualify.
  if (const auto* i = v.if_int64()) {
    if (*i >= 0 && *i <= 0xFFFFFFFFLL) return static_cast<std::uint32_t>(*i);
    return fail("invalid value: " + describe(v) + ", expected u32");
  }
  if (const auto* u = v.if_uint64()) {
    if (*u <= 0xFFFFFFFFULL) return static_cast<std::uint32_t>(*u);
    return fail("invalid value: " + describe(v) + ", expected u32");
  }
  return expected("u32", v);
}

Result<double> Reader<double>::read(const value& v) {
  if (const auto* i = v.if_int64()) return static_cast<double>(*i);
  if (const auto* u = v.if_uint64()) return static_cast<double>(*u);
  if (const auto* d = v.if_double()) return *d;
  return expected("f64", v);
}

}  // namespace quillora::json
