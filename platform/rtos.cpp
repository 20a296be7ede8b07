// The real-time kernel subset on the simulation engine: tasks are engine contexts of
// kind Task, the tick count is simulated milliseconds, delays sleep the context.
#include "rtos.h"

#include "sim_engine.h"

#include <string>
#include <vector>

namespace {

struct TaskRecord {
    std::string name;
    TaskFunction_t entry;
    void* parameter;
    UBaseType_t priority;
    std::uint16_t stack_depth;
    sim::Context* context = nullptr;
    std::uint32_t notified = 0;
    bool waiting = false;  // in ulTaskNotifyTake
};

std::vector<TaskRecord> g_tasks;
bool g_running = false;
sim::Context* g_scheduler_caller = nullptr;
unsigned g_critical = 0;

}  // namespace

BaseType_t xTaskGenericCreate(TaskFunction_t pxTaskCode, const char* pcName, std::uint16_t usStackDepth,
                              void* pvParameters, UBaseType_t uxPriority, TaskHandle_t* pxCreatedTask,
                              StackType_t* puxStackBuffer, const xMEMORY_REGION* xRegions) {
    (void)puxStackBuffer;
    (void)xRegions;
    if (pxTaskCode == nullptr) return pdFAIL;
    auto& engine = sim::Engine::current();
    g_tasks.push_back({pcName ? pcName : "", pxTaskCode, pvParameters, uxPriority, usStackDepth});
    TaskRecord& rec = g_tasks.back();
    // The lambda copies the entry and parameter, so the task does not depend on its record staying
    // in place when the vector grows.
    rec.context = engine.spawn(rec.name, sim::ContextKind::Task,
                               [entry = pxTaskCode, param = pvParameters] { entry(param); },
                               static_cast<int>(uxPriority));
    if (pxCreatedTask != nullptr) *pxCreatedTask = rec.context;
    return pdPASS;
}

void vTaskStartScheduler(void) {
    auto& engine = sim::Engine::current();
    g_running = true;
    engine.set_tasks_enabled(true);
    g_scheduler_caller = engine.running();
    // The caller (the kernel thread) waits here until the scheduler is ended.
    while (g_running) engine.block();
    g_scheduler_caller = nullptr;
}

void vTaskEndScheduler(void) {
    auto& engine = sim::Engine::current();
    // Cleared before the wake, because the woken caller tests it and would block again.
    g_running = false;
    engine.set_tasks_enabled(false);
    if (g_scheduler_caller != nullptr) engine.wake(g_scheduler_caller);
}

void vTaskDelay(TickType_t xTicksToDelay) {
    auto& engine = sim::Engine::current();
    if (xTicksToDelay == 0) {
        engine.yield();
        return;
    }
    // Wakes on the tick boundary xTicksToDelay ticks after the current tick.
    sim::SimTime tick = engine.now() / sim::kMillisecond;
    // Counting from the tick boundary shortens the first tick: at 5.7 ms a delay of 2 wakes at 7
    // ms.
    engine.sleep_until((tick + xTicksToDelay) * sim::kMillisecond);
}

TickType_t xTaskGetTickCount(void) {
    return static_cast<TickType_t>(sim::Engine::current().now() / sim::kMillisecond);
}

namespace {

TaskRecord* record_of(sim::Context* c) {
    for (TaskRecord& r : g_tasks) {
        if (r.context == c) return &r;
    }
    return nullptr;
}

}  // namespace

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return sim::Engine::current().running(); }

std::uint32_t ulTaskNotifyTake(BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    auto& engine = sim::Engine::current();
    TaskRecord* r = record_of(engine.running());
    if (r == nullptr) {
        vTaskDelay(xTicksToWait);
        return 0;
    }
    if (r->notified == 0 && xTicksToWait > 0) {
        r->waiting = true;
        sim::SimTime tick = engine.now() / sim::kMillisecond;
        engine.sleep_until((tick + xTicksToWait) * sim::kMillisecond);
        r->waiting = false;
    }
    std::uint32_t count = r->notified;
    if (xClearCountOnExit != pdFALSE) {
        r->notified = 0;
    } else if (r->notified > 0) {
        --r->notified;
    }
    return count;
}

void vTaskNotifyGiveFromISR(TaskHandle_t xTaskToNotify, BaseType_t* pxHigherPriorityTaskWoken) {
    if (pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdFALSE;
    TaskRecord* r = record_of(static_cast<sim::Context*>(xTaskToNotify));
    if (r == nullptr) return;
    ++r->notified;
    if (r->waiting) sim::Engine::current().wake(r->context);
}

// Only counts nesting; contexts switch solely inside engine calls.
void vPortEnterCritical(void) { ++g_critical; }

void vPortExitCritical(void) {
    if (g_critical > 0) --g_critical;
}

// Time moves to the next event, which is served before the caller resumes ahead of other ready
// tasks.
void vPortSpin(void) { sim::Engine::current().spin(); }

void vPortHaltTask(void) { sim::Engine::current().halt(); }

namespace rtos {

bool scheduler_running() { return g_running; }
unsigned critical_nesting() { return g_critical; }

// The returned pointer refers to the context's own name and dies with the engine.
const char* current_task_name() {
    if (!sim::Engine::exists()) return "";
    auto& engine = sim::Engine::current();
    sim::Context* c = engine.running();
    return c ? engine.context_name(c).c_str() : "";
}

void reset() {
    g_tasks.clear();
    g_running = false;
    g_scheduler_caller = nullptr;
    g_critical = 0;
}

}  // namespace rtos
