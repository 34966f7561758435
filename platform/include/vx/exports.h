// The marks on the platform layer's functions with C linkage: VXOLE_API on
// what libvxole.so exports (the automation runtime), VXPLATFORM_API on what
// libvxplatform.so exports (windows, messages, drawing, pictures). Each
// library is built with its own VXOLE_BUILD or VXPLATFORM_BUILD, so that its
// own definitions are visible outside it whatever the default visibility.
#pragma once

#if defined(VXOLE_BUILD)
#define VXOLE_API extern "C" __attribute__((visibility("default")))
#else
#define VXOLE_API extern "C"
#endif

#if defined(VXPLATFORM_BUILD)
#define VXPLATFORM_API extern "C" __attribute__((visibility("default")))
#else
#define VXPLATFORM_API extern "C"
#endif
