#pragma once
// Workers of the picture, OSD, image-library and quick-file jobs (types 0,
// 10, 11 and 13). Each takes only its own type and hands each job the links
// it was built with (the uploads, the pool). Each runs on one pool thread.

#include <memory>

#include "core/workers/Worker.h"
#include "media/MediaLinks.h"

// Runs CBackgroundImageHandle jobs and the parameter driver's picture jobs
// (CGroupPicturesJob).
class CBackgroundImageWorker : public CWorker {
public:
    explicit CBackgroundImageWorker(SMediaLinks links = {}) : m_links(std::move(links)) {}
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 0; }

private:
    SMediaLinks m_links;
};

// Runs COsdHandle jobs.
class COsdWorker : public CWorker {
public:
    explicit COsdWorker(SMediaLinks links = {}) : m_links(std::move(links)) {}
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 10; }

private:
    SMediaLinks m_links;
};

// Runs CImageLibOpHandle jobs by their operation; others are logged only.
class CImageLibWork : public CWorker {
public:
    explicit CImageLibWork(SMediaLinks links = {}) : m_links(std::move(links)) {}
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 11; }

private:
    SMediaLinks m_links;
};

// Runs CQuickFileOpHandle jobs.
class CQuickFileWork : public CWorker {
public:
    explicit CQuickFileWork(SMediaLinks links = {}) : m_links(std::move(links)) {}
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 13; }

private:
    SMediaLinks m_links;
};
