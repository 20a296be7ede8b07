// The real-time kernel subset that the firmware and the host call: tasks, delays, ticks,
// critical sections, yield and the spin point of wait loops. One kernel tick is 1 ms of
// simulated time. Tasks run as contexts of the simulation engine (one CPU).
#pragma once

#include <cstdint>

#include "sim_engine.h"

typedef void (*TaskFunction_t)(void*);
typedef void* TaskHandle_t;
typedef std::uint32_t TickType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef std::uint32_t StackType_t;

#define pdPASS ((BaseType_t)1)
#define pdTRUE ((BaseType_t)1)
#define pdFALSE ((BaseType_t)0)
#define pdFAIL ((BaseType_t)0)
#define configTICK_RATE_HZ ((TickType_t)1000)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)

struct xMEMORY_REGION;

// Creates a task; it starts when the scheduler runs. The stack depth (in words) is
// recorded; the simulator gives every task a host-sized stack.
BaseType_t xTaskGenericCreate(TaskFunction_t pxTaskCode, const char* pcName, std::uint16_t usStackDepth,
                              void* pvParameters, UBaseType_t uxPriority, TaskHandle_t* pxCreatedTask,
                              StackType_t* puxStackBuffer, const xMEMORY_REGION* xRegions);

// Runs the tasks; returns only after vTaskEndScheduler.
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);

void vTaskDelay(TickType_t xTicksToDelay);
TickType_t xTaskGetTickCount(void);

// Task notifications: a task waits up to `ticks` for a notification given by an interrupt
// (or another task) and takes it; the result is the count it held (0: the time ran out).
TaskHandle_t xTaskGetCurrentTaskHandle(void);
std::uint32_t ulTaskNotifyTake(BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
void vTaskNotifyGiveFromISR(TaskHandle_t xTaskToNotify, BaseType_t* pxHigherPriorityTaskWoken);

void vPortEnterCritical(void);
void vPortExitCritical(void);
// Inline: the main loops' yields switch straight from the task's own code.
inline void vPortYield(void) { sim::Engine::yield(); }
// Spin point: a loop that waits for a register or a flag that only the hardware (the
// host's I/O cycle, the timer routines) changes calls this in its body.
void vPortSpin(void);
// Blocks the calling task for good (the device waits for its watchdog).
[[noreturn]] void vPortHaltTask(void);

#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#define taskYIELD() vPortYield()

// Hooks the kernel calls (provided by the host).
void vAssertCalled(unsigned long ulLine, const char* const pcFileName);
void vApplicationMallocFailedHook(void);

#define configASSERT(x)                                \
    do {                                               \
        if (!(x)) vAssertCalled(__LINE__, __FILE__);   \
    } while (0)

namespace rtos {
// Introspection for the host and tests.
bool scheduler_running();
unsigned critical_nesting();
const char* current_task_name();
// Forgets all tasks (the engine that ran them is gone); used between test runs.
void reset();
}  // namespace rtos
