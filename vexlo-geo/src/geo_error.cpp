/*
 * Puts an error into words by its kind: most carry a text, while a bad tile shows its numbers, as
 * in "bad tile 3/9/1".
 */
#include "vexlo/geo/geo_error.hpp"

namespace vexlo::geo {

std::string GeoError::display() const {
    switch (kind_) {
        case Kind::Network: return "network: " + text_;
        case Kind::Io: return "io: " + text_;
        case Kind::BadTile:
            return "bad tile " + std::to_string(z_) + "/" + std::to_string(x_) + "/" + std::to_string(y_);
        case Kind::Superseded: return "superseded by a newer lookup";
    }
    return text_;
}

}  // namespace vexlo::geo
