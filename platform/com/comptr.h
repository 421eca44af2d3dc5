// ComPtr is part of the public headers, for hosts too: <qx/comptr.h>.
#pragma once

#include <qx/comptr.h>
