/*
 * Works out what a stored, missing or default settings value means, from the defaults held in each
 * Setting.
 */
#include "settings/settingstable.h"

namespace lumaq::options {

bool isOn(const Setting& setting, const std::optional<std::string>& stored) {
    return stored ? *stored == "yes" : setting.on;
}

std::string designText(const Setting& setting) {
    switch (setting.kind) {
        case Kind::YesNo:
            return std::string(yesNo(setting.on));
        case Kind::Number:
            return std::to_string(setting.scale.design);
        case Kind::Text:
            // Goes on to the empty string after the switch.
            break;
    }
    return {};
}

}  // namespace lumaq::options
