#pragma once
// The worker made for each job type, and the save requester the workers and
// the upgrade manager are handed. Thread-safe (no state).

#include <memory>

#include "core/workers/Worker.h"
#include "params/save/SaveRequest.h"

// The requester the composition root hands to what it builds: each request
// goes to whatever fills the save slot when it is made (the save thread once
// it exists), so it can be handed out before the slot is filled.
ISaveRequests& builtSaveRequests();

// A new worker for the job's type, or null for types that have none.
std::unique_ptr<CWorker> createWorkerForJob(const std::shared_ptr<CBaseEvent>& event);
