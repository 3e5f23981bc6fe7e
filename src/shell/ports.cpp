#include "shell/ports.h"

#include "text/encoding.h"

namespace qv {

}  // namespace qv
