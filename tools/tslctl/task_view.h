// How tslctl shows a task's state: as a JSON object and as one line of text.
#pragma once

#include <string>

#include "tessaline/records/task_state.h"
#include "tools/common/json.h"

namespace tsl::tslctl {

tools::Json task_json(const std::string& name, const Private::CCTaskStateInfo_v1& info);
std::string task_line(const std::string& name, const Private::CCTaskStateInfo_v1& info);

}  // namespace tsl::tslctl
