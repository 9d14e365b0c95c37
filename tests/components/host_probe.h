// The host probe component library and the host tests share these names.
//
// The probe tells its parent every step of its life with Broadcast, the message being
// the step's text (valid during the call only).  It fails on request: the environment
// variable kFault holds "<step> <kind>", read afresh at every step, so that even the
// create entry, which runs before anything can be handed to the probe, can fail.
#pragma once

namespace host_probe {

constexpr const char* kFault = "ZELK_HOST_PROBE_FAULT";

// Steps: "create", "init", "import" (of "wanted"), "export", "execute", "done",
// "release", "delete".  Kinds: "zelk" (zelk::Exception "injected", file "host_probe",
// line 7), "standard" (std::runtime_error "injected"), "other" (the int 42); for
// "export" also "null" (no interface) and "foreign" (an interface that is no iExecute).
constexpr int kLine = 7;

// An "execute" fault waits for this many good ticks first when the variable holds a
// number; and each tick prints this many bytes (its number, then dots) when set.
constexpr const char* kFaultAfter = "ZELK_HOST_PROBE_AFTER";
constexpr const char* kPrint = "ZELK_HOST_PROBE_PRINT";

} // namespace host_probe
