// A store file that calls the action API without its header: the store room links
// without the api room, so this must not link.
#include <string>

#include "store/store.h"

namespace api {
std::string LocalNow();
}  // namespace api

namespace store {

std::string WrongWayStamp() { return api::LocalNow(); }

}  // namespace store

int main() { return store::WrongWayStamp().empty() ? 1 : 0; }
