#pragma once

// JSON commands from outside, read and answered so that the answer is always
// JSON and its top-level "Result" is only ever the one the server set: the
// request is read without its comments (an echoed comment, or one left open,
// would make the answer unreadable), and a member name holding NUL is
// refused, as the styled writer would cut it short ("Result\u0000" would come
// back as a second "Result", which readers that keep the last one believe).
//
// Failure: readJsonCommand answers false for text that does not parse or
// that names a member with NUL (the caller answers "wrong json"); the
// document then holds what the reader left, which the answer carries back,
// or null when any member name in it holds NUL.
//
// Threads: any; nothing is shared.
//
// Example:
//   Json::Value document;
//   Json::Value result(Json::objectValue);
//   if (!ze::app::manager::readJsonCommand(request, document)) { result["Error"] = "wrong json"; }
//   const std::string answer = ze::app::manager::jsonCommandReply(document, result);

#include <json/value.h>

#include <string>

namespace ze::app::manager {

[[nodiscard]] bool readJsonCommand(const std::string& request, Json::Value& document);

// The document (an object; anything else is replaced by an empty one) with
// its "Result" set to result, in the styled form with a final newline.
std::string jsonCommandReply(Json::Value& document, const Json::Value& result);

}  // namespace ze::app::manager
