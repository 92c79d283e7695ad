#pragma once
// Workers of the picture, OSD, image-library and quick-file jobs (types 0,
// 10, 11 and 13). Each takes only its own type and hands each job the links
// it was built with, the save requester among them (the worker factory in app
// hands them over), before the job runs and before it reports a failure.
// Each runs on one pool thread; a worker copies no more than its links, so
// one made on the stack reports the failure of a job whose pooled worker
// could not be made.

#include <memory>
#include <utility>

#include "core/workers/Worker.h"
#include "media/MediaLinks.h"
#include "params/save/SaveRequest.h"

// What a media worker hands its jobs; the unwired defaults until the factory
// hands it the real ones.
class CMediaWorker : public CWorker {
public:
    explicit CMediaWorker(SMediaLinks links = {}) : m_links(std::move(links)) {}

protected:
    SMediaLinks m_links;
};

// Runs CBackgroundImageHandle jobs and the parameter driver's picture jobs
// (CGroupPicturesJob).
class CBackgroundImageWorker : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    void fail(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == EJobType_BackgroundImage; }
};

// Runs COsdHandle jobs.
class COsdWorker : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    void fail(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == EJobType_Osd; }
};

// Runs CImageLibOpHandle jobs by their operation; others are logged only.
class CImageLibWork : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == EJobType_ImageLib; }
};

// Runs the quick-file queue's turns (and a quick-file job handed to it
// directly) with its links.
class CQuickFileWork : public CMediaWorker {
public:
    using CMediaWorker::CMediaWorker;
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == EJobType_QuickFile; }
};
