/*
 * Reads a JSON command and answers with the same document plus a "Result" member. What
 * readJsonCommand leaves in the document can go straight into jsonCommandReply, even after a
 * failed read.
 */
#include "application/JsonCommand.h"

#include <json/writer.h>

#include <vector>

#include "JsonText.h"

namespace ze::app::manager {

namespace {

// Walked with a list rather than recursion: the reader accepts documents
// nested up to its stack limit.
bool hasNulInMemberName(const Json::Value& document) {
    std::vector<const Json::Value*> pending{&document};
    while (!pending.empty()) {
        const Json::Value* value = pending.back();
        pending.pop_back();
        if (value->isObject()) {
            for (auto it = value->begin(); it != value->end(); ++it) {
                const char* end = nullptr;
                const char* name = it.memberName(&end);
                // Searched by length, since a C string would end at the NUL and hide it.
                if (std::char_traits<char>::find(name, static_cast<size_t>(end - name), '\0') != nullptr) {
                    return true;
                }
                pending.push_back(&*it);
            }
        } else if (value->isArray()) {
            for (const Json::Value& element : *value) {
                pending.push_back(&element);
            }
        }
    }
    return false;
}

}  // namespace

bool readJsonCommand(const std::string& request, Json::Value& document) {
    const bool parsed = deploy::readJson(request, document, false);
    // Checked even when parsing failed, because the reader may have left part of the document
    // behind.
    if (hasNulInMemberName(document)) {
        document = Json::Value();
        return false;
    }
    return parsed;
}

std::string jsonCommandReply(Json::Value& document, const Json::Value& result) {
    // A member can be set only on an object or null, so an array or a number gives way to an empty
    // object.
    if (!document.isObject()) {
        document = Json::Value(Json::objectValue);
    }
    // Replaces a "Result" that came with the command.
    document["Result"] = result;
    return Json::StyledWriter().write(document);
}

}  // namespace ze::app::manager
