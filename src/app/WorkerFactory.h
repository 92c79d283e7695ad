#pragma once
// The worker made for each job type, with the links its jobs are handed.
// Thread-safe (no state of its own).

#include <memory>

#include "core/workers/Worker.h"

class CAppSiblingLinks;

// A new worker for the job's type, or null for types that have none.
std::unique_ptr<CWorker> createWorkerForJob(const std::shared_ptr<CBaseEvent>& event, CAppSiblingLinks& links);
// Reports the failure of a job whose worker could not be made: a worker of
// its type, made on this stack with the same links, hands them to the job
// first, so its report reaches the device's model (no heap is needed).
void reportJobWithoutWorker(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why,
                            CAppSiblingLinks& links);
