#include "JsonText.h"

#include <json/reader.h>

#include <exception>

namespace ze::app::deploy {

bool readJson(const std::string& text, Json::Value& root) {
    try {
        Json::Reader reader;
        return reader.parse(text, root);
    } catch (const std::exception&) {
        root = Json::Value();
        return false;
    }
}

}  // namespace ze::app::deploy
