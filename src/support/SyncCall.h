#pragma once

#include <functional>

class QObject;
class TWorkerTh;

// Runs fn on the thread of target and waits until it has run: the program's form of a
// window message sent from a worker. Returns true when fn ran.
//
// The wait gives up, and fn never runs, when the waiter is told to quit before fn began
// (the window thread may be busy joining that very worker), or when target is
// destroyed while the call is still queued. Once fn has begun the caller waits for its end,
// so whatever fn reads from the caller stays valid throughout.
// Called on target's own thread, fn runs at once.
bool SyncCall(QObject* target, TWorkerTh* waiter, std::function<void()> fn);
