// Type-information objects over the member table, for clients that read the
// interface at run time: the dispatch interface, the event interface, the
// control class and every enumeration. They live as long as the module.
#pragma once

#include "vx/com.h"

namespace vx::typelib {

ITypeInfo* dispatchTypeInfo();  // _DVxAVI
ITypeInfo* eventsTypeInfo();    // _DVxAVIEvents
ITypeInfo* classTypeInfo();     // coclass VxAVI: _DVxAVI default, _DVxAVIEvents default source

}  // namespace vx::typelib
