/*
 * Publishes pages about the running process through an MpdProviderApi: version tags, configuration
 * and the state of the log contexts, plus a write page for the log enable values and a delegate
 * page for deployment commands. Construction registers a handler for every page, and a handler
 * produces its text when the page is asked for. A deployment command takes a longer path: command
 * sends it to the system information server with the request id as tag, and the result, failure or
 * cancel callback passes the answer back to the api under that id.
 */
#include "mpd/MpdInformation.h"

#include <json/json.h>

#include <exception>
#include <sstream>

#include "config/Configuration.h"
#include "log/Context.h"
#include "version/Tag.h"
#include "version/Version.h"

namespace ze::mgr::mpd {

namespace {

using Data = MpdInformation::Data;

// The members of "Tags", by kind.
constexpr const char* kKindNames[] = {"Undefined", "Class",   "File",      "Library",    "Dll",
                                      "Funit",     "Manager", "Interface", "Application"};
// Derived from the table, so a name added there widens the range versionTagsJson accepts; the nine
// names give kinds 0 to 8. The position of a name has to match the number of its kind.
constexpr int kKinds = static_cast<int>(sizeof(kKindNames) / sizeof(kKindNames[0]));

void fill(Data& out, const std::string& text) { out.assign(text.begin(), text.end()); }

std::string styled(const Json::Value& page) {
    const Json::StreamWriterBuilder builder;
    return Json::writeString(builder, page) + "\n";
}

// Every value of the entry in double quotes, ", " between them.
std::string entryText(const base::config::Value& value) {
    // Quotes inside a value are not escaped. An entry without values gives an empty text.
    std::string text;
    for (unsigned i = 0; i < value.count(); ++i) {
        if (i != 0) {
            text += ", ";
        }
        text += "\"" + value.getString(i, std::string()) + "\"";
    }
    return text;
}

// Collects in a string what print writes to a stream, so that the print functions of Context can
// fill a page.
template <class Print>
std::string printed(Print print) {
    std::ostringstream out;
    print(out);
    return out.str();
}

// Whatever a peer writes: the rules are the registry's to judge, and a
// failure of any kind is an answer of false, never an exception on the
// provider's agent.
bool replaceEnableValues(const Data& data) {
    try {
        return base::log::Context::setEnableValues(std::string(data.begin(), data.end()));
    } catch (...) {
        return false;
    }
}

}  // namespace

// The handlers capture this and use m_Api and m_SystemInformation, so the pages are registered
// after both members are set. The object has to outlive the use of these handlers.
MpdInformation::MpdInformation(const core::ResourcesBinder& resources,
                               const core::memory::ControlledPtr<MpdProviderApi>& api,
                               const SystemInformationProxy& systemInformation, const std::string& root)
    : Callback(resources.getModel(), resources.getAgent()), m_Api(api), m_SystemInformation(systemInformation) {
    registerPages(root);
}

MpdInformation::~MpdInformation() = default;

void MpdInformation::registerPages(const std::string& root) {
    // The handlers registered below exist only once this test has passed, so they use m_Api
    // without testing it again.
    if (!m_Api) {
        return;
    }
    MpdProviderApi& api = *m_Api;
    // The register calls take the path by non-const reference and may rewrite it in place, so it
    // is a named string, built anew from root for each page.
    std::string path = root + "/info/versiontags.json";
    api.registerRead(path, "application/json", [this](Data& out) { fill(out, versionTagsJson()); });
    path = root + "/info/config.json";
    api.registerRead(path, "application/json", [this](Data& out) { fill(out, configJson()); });
    for (auto it = base::config::Configuration::sectionsBegin(); it != base::config::Configuration::sectionsEnd();
         ++it) {
        for (const auto& [key, value] : it->second.getValues()) {
            path = root + "/info/config/" + it->first + "/" + key + ".txt";
            // The text is made now and captured by value, so this page keeps the values held at
            // registration, while config.json reads the configuration anew on each request.
            api.registerRead(path, "text/plain", [text = entryText(value)](Data& out) { fill(out, text); });
        }
    }
    path = root + "/logging/getContextEnableValues.txt";
    api.registerRead(path, "text/plain", [](Data& out) {
        fill(out, printed([](std::ostream& o) { base::log::Context::printEnableValues(o); }));
    });
    path = root + "/logging/setContextEnableValues.txt";
    api.registerWrite(path, "text/plain", &replaceEnableValues);
    path = root + "/logging/getContextNames.tsv";
    api.registerRead(path, "text/tsv", [](Data& out) {
        fill(out, printed([](std::ostream& o) { base::log::Context::printContextNames(o); }));
    });
    path = root + "/logging/getContextInstances.tsv";
    api.registerRead(path, "text/tsv", [](Data& out) {
        fill(out, printed([](std::ostream& o) { base::log::Context::printContextInstances(o); }));
    });
    // A delegate, because the reply comes later from another server: the handler returns without
    // data, and the request id links the reply to the request.
    path = root + "/deploy/command.json";
    api.registerDelegate(path, "application/json",
                         [this](uint32_t requestId, const Data& request) { command(requestId, request); });
}

// Nests section, key and list of values. Values are written as strings, numbers included. A key
// without values stays a JSON null, since it is the first append that turns the null into an
// array.
std::string MpdInformation::configJson() const {
    Json::Value sections;
    for (auto it = base::config::Configuration::sectionsBegin(); it != base::config::Configuration::sectionsEnd();
         ++it) {
        Json::Value keys;
        for (const auto& [key, value] : it->second.getValues()) {
            Json::Value values;
            for (unsigned i = 0; i < value.count(); ++i) {
                values.append(value.getString(i, std::string()));
            }
            keys[key] = values;
        }
        sections[it->first] = keys;
    }
    Json::Value page(Json::objectValue);
    page["Configuration"] = sections;
    m_Api->getVersion(page);
    return styled(page);
}

std::string MpdInformation::versionTagsJson() const {
    Json::Value tags(Json::objectValue);
    // Kinds are entered before the tags, so the page names a kind even when no tag has it; its
    // member is then null.
    for (const char* kind : kKindNames) {
        tags[kind] = Json::Value();
    }
    const size_t count = base::version::Version::getTagCount();
    for (size_t i = 0; i < count; ++i) {
        const base::version::TagInfo& tag = base::version::Version::getTag(static_cast<unsigned>(i));
        // A kind outside the table is listed as undefined instead of indexing past the names: 8 is
        // kept, while 9 and -1 become KIND_UNDEFINED.
        const int kind = tag.m_Kind >= 0 && tag.m_Kind < kKinds ? tag.m_Kind : base::version::KIND_UNDEFINED;
        tags[kKindNames[kind]].append(base::version::Version::getBuildText(tag));
    }
    Json::Value page(Json::objectValue);
    page["Tags"] = tags;
    m_Api->getVersion(page);
    return styled(page);
}

void MpdInformation::command(uint32_t requestId, const Data& request) {
    if (!m_SystemInformation.isBound()) {
        answer(requestId, kNoSystemInformation);
        return;
    }
    const SystemInformationInterface::CommandArg argument{std::string(request.begin(), request.end())};
    // A null return is taken as no request started, in which case none of the callbacks below
    // would answer, so the answer is given here.
    if (send<CommandRequest>(m_SystemInformation, argument, requestId) == nullptr) {
        answer(requestId, kNoSystemInformation);
    }
}

void MpdInformation::answer(uint32_t requestId, const std::string& text) {
    m_Api->responseDelegate(requestId, Data(text.begin(), text.end()));
}

void MpdInformation::onResult(const CommandRequest& request, const SystemInformationInterface::CommandResult& result) {
    answer(request.tag(), result.reply);
}

// The call found no deployment behind the server, or never ran: the same
// as finding no server.
void MpdInformation::onFailure(const CommandRequest& request) { answer(request.tag(), kNoSystemInformation); }

// A cancelled call is answered too; otherwise the consumer's request would stay open until it
// expires or the manager closes.
void MpdInformation::onCancel(const CommandRequest& request) { answer(request.tag(), kNoSystemInformation); }

}  // namespace ze::mgr::mpd
