#pragma once

// ILanguageSettings: the user's language preference as a map-data source
// takes it: a three-letter language code ("deu"), a three-letter country
// code ("DEU") and a four-letter script code ("Latn", empty for the
// language's own).
//
// Threads: as the implementation says; the source reads it once per
// setLanguage call.
//
// Example:
//   source->setLanguage(boost::make_shared<MySettings>("deu", "DEU", ""));

#include <string>

namespace ze::funit::nds {

class ILanguageSettings {
public:
    virtual ~ILanguageSettings() = default;

    virtual std::string getLanguageCode() const = 0;
    virtual std::string getCountryCode() const = 0;
    virtual std::string getScriptCode() const = 0;
};

}  // namespace ze::funit::nds
