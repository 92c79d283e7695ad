#pragma once
// The worker made for each job type. Thread-safe (no state).

#include <memory>

#include "core/workers/Worker.h"

// A new worker for the job's type, or null for types that have none.
std::unique_ptr<CWorker> createWorkerForJob(const std::shared_ptr<CBaseEvent>& event);
