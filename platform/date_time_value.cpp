/*
 * Keeps the date-time text's bytes unchanged as a JSON binary value.
 */
#include "platform/date_time_value.h"

#include <nlohmann/json.hpp>

namespace platform {

Json date_time_value(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
}

}  // namespace platform
