#pragma once
// JSON-RPC 2.0 reply envelopes, serialised compactly with keys in ascending byte order:
//   success {"id", "jsonrpc": "2.0", "result"}
//   error   {"error": {"code": -32603, ["data": {"message", "type"},] "message"}, "id", "jsonrpc": "2.0"}
// Texts that are not valid UTF-8 (a parse error quotes the request's bytes) are written with U+FFFD in place of
// each bad sequence, so building a reply never fails on its message.

#include <string>

#include <nlohmann/json.hpp>

namespace inversion {

inline constexpr int kIpcErrorCode = -32603;

std::string MakeIpcSuccessReply(const nlohmann::json& id, const nlohmann::json& result);
std::string MakeIpcErrorReply(const nlohmann::json& id, const std::string& message);
std::string MakeIpcTypedErrorReply(const nlohmann::json& id, const std::string& type_name, const std::string& message);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace inversion
