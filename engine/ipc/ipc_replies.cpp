/*
 * Builds each reply from a shared envelope, adds either a result or an error object, and
 * serialises it, passing error texts through ValidUtf8 first.
 */
#include "engine/ipc/ipc_replies.h"

#include "engine/input/json_document_writer.h"
#include "engine/input/json_file.h"

namespace inversion {

namespace {

using nlohmann::json;

json Envelope(const json& id) { return json{{"id", id}, {"jsonrpc", "2.0"}}; }

}  // namespace

std::string ValidUtf8(const std::string& text) {
  // By default dump throws on ill-formed UTF-8; the replace handler substitutes instead, and
  // parsing the quoted text back undoes the JSON escaping.
  const std::string quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  return ParseJsonText(quoted, "reply text", JsonComments::refused).get<std::string>();
}

std::string MakeIpcSuccessReply(const json& id, const json& result) {
  json reply = Envelope(id);
  reply["result"] = result;
  return WriteJsonDocument(reply, -1);
}

std::string MakeIpcErrorReply(const json& id, const std::string& message) {
  json reply = Envelope(id);
  // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
  reply["error"] = {{"code", kIpcErrorCode}, {"message", ValidUtf8(message)}};
  return WriteJsonDocument(reply, -1);
}

std::string MakeIpcTypedErrorReply(const json& id, const std::string& type_name, const std::string& message) {
  const std::string text = ValidUtf8(message);
  json reply = Envelope(id);
  reply["error"] = {
      {"code", kIpcErrorCode}, {"data", {{"message", text}, {"type", ValidUtf8(type_name)}}}, {"message", text}};
  return WriteJsonDocument(reply, -1);
}

}  // namespace inversion
