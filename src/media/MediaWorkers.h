#pragma once
// Workers of the picture, OSD, image-library and quick-file jobs (types 0,
// 10, 11 and 13). Each takes only its own type. Each runs on one pool thread.
// The worker factory (app) hands each the save requester its jobs use.

#include <memory>

#include "core/workers/Worker.h"
#include "params/save/SaveRequest.h"

// The save requester of a media worker; the unwired default until one is
// handed to it.
class CMediaWorker : public CWorker {
public:
    explicit CMediaWorker(ISaveRequests& saves = unwiredSaveRequestDefaults()) : m_saves(saves) {}

protected:
    ISaveRequests& m_saves;
};

// Runs CBackgroundImageHandle jobs and the parameter driver's picture jobs
// (CGroupPicturesJob).
class CBackgroundImageWorker : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 0; }
};

// Runs COsdHandle jobs.
class COsdWorker : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 10; }
};

// Runs CImageLibOpHandle jobs by their operation; others are logged only.
class CImageLibWork : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 11; }
};

// Runs CQuickFileOpHandle jobs.
class CQuickFileWork : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 13; }
};
