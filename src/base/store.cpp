/*
 * Holds the two global state pointers, which start out null.
 */
#include "base/store.h"

StateStore* g_stateStore;
StateDoc* g_stateRoot;
