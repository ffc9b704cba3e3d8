#include "JsonText.h"

#include <json/reader.h>

#include <exception>

namespace ze::app::deploy {

bool readJson(const std::string& text, Json::Value& root, bool collectComments) {
    try {
        // From the text in place: the string form would copy it first.
        Json::Reader reader;
        return reader.parse(text.data(), text.data() + text.size(), root, collectComments);
    } catch (const std::exception&) {
        root = Json::Value();
        return false;
    }
}

}  // namespace ze::app::deploy
