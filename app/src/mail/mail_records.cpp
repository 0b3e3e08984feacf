#include "vexlo/app/mail/mail_records.hpp"

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

namespace json = core::json;

}  // namespace vexlo::app
