// A store file that reaches up into the action API: the store room cannot see its
// headers, so this must not compile.
#include "api/util.h"
#include "store/store.h"

namespace store {

std::string WrongWayStamp() { return api::LocalNow(); }

}  // namespace store
