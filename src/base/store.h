#pragma once
// The launcher's state store: opened at start-up, saved by the service pump
// and at shutdown. Main thread only.
struct StateStore;
struct StateDoc;

extern StateStore* g_stateStore;  // null when the store could not be opened
extern StateDoc* g_stateRoot;
