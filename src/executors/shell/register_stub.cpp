#include "executors/register.h"
// Replaced when the executor lands.
namespace tw::executors {
void RegisterShellExecutors() {}
}
