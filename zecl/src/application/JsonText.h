#pragma once

// readJson: the JSON library's default reader, made total. The reader
// throws (instead of answering false) for a text nested deeper than its
// stack limit; every JSON text of the deployment (the script, the
// system-information commands) comes from outside and must only ever be
// refused, never end the reading thread.
//
// Failure: false for any text the reader cannot take; root then holds what
// the reader left (null after a throw). collectComments keeps the text's
// comments in root, for a writer to put back.
//
// Threads: any; nothing is shared.
//
// Example:
//   Json::Value root;
//   if (!readJson(text, root)) { m_Log.error("can't parse script '%s'", text.c_str()); }

#include <json/value.h>

#include <string>

namespace ze::app::deploy {

[[nodiscard]] bool readJson(const std::string& text, Json::Value& root, bool collectComments = true);

}  // namespace ze::app::deploy
