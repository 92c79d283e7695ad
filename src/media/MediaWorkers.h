#pragma once
// Workers of the picture, OSD, image-library and quick-file jobs (types 0,
// 10, 11 and 13). Each takes only its own type. Each runs on one pool thread.

#include <memory>

#include "core/workers/Worker.h"

// Runs CBackgroundImageHandle jobs and the parameter driver's picture jobs
// (CGroupPicturesJob).
class CBackgroundImageWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 0; }
};

// Runs COsdHandle jobs.
class COsdWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 10; }
};

// Runs CImageLibOpHandle jobs by their operation; others are logged only.
class CImageLibWork : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 11; }
};

// Runs CQuickFileOpHandle jobs.
class CQuickFileWork : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 13; }
};
