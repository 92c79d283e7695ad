#pragma once
// Workers of the picture, OSD, image-library and quick-file jobs (types 0,
// 10, 11 and 13). Their jobs are not attached yet: each takes only its own
// type and does nothing. Each runs on one pool thread.

#include <memory>

#include "core/Worker.h"

class CBackgroundImageWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent>) override {}
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 0; }
};

class COsdWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent>) override {}
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 10; }
};

// Image-library jobs. Reading and answering are not attached yet: a job logs
// that and releases the image it marked in use, so the library is never
// left locked.
class CImageLibWork : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 11; }
};

class CQuickFileWork : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent>) override {}
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 13; }
};
