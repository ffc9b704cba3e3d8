/*
 * Renders one deployment record as a single line for people to read, with details in brackets only
 * when there are some to show.
 */
#include "application/DeployInfo.h"

namespace ze::app::deploy {

namespace {

std::string rolesText(const RoleList& roles) {
    std::string text;
    for (const Role& role : roles) {
        if (!text.empty()) {
            text += ", ";
        }
        text += "(" + role.rolename + "::" + role.expression + ")";
    }
    return text;
}

}  // namespace

std::string DeployInfo::longText() const {
    std::string parts;
    if (alias != name) {
        parts += " alias:" + alias;
    }
    if (!imports.empty()) {
        parts += " import:[" + rolesText(imports) + "]";
    }
    if (!exports.empty()) {
        parts += " export:[" + rolesText(exports) + "]";
    }
    std::string text = "instance:" + name;
    // Each part starts with its own space: name "A" with alias "B" and no roles gives "instance:A
    // [ alias:B ]".
    if (!parts.empty()) {
        text += " [" + parts + " ]";
    }
    return text;
}

}  // namespace ze::app::deploy
