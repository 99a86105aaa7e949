#pragma once

#include "api/base.h"

namespace api {

// ---- Group rename and todo states ----

void actGroupRename(Call& c);
void actTodoSet(Call& c);
void actTodoList(Call& c);

// ---- End of group rename and todo states ----

}  // namespace api
