#pragma once
// The window's MQTT publisher: with wmv.publish set, the readings of the
// measurement widget's cycle, the server's commands through the widget's
// handlers, the dropped readings in the status strip's tip. Null when
// publishing is off or its settings cannot be used. Destroying it tells the
// broker "offline". (The headless service's publisher is in headless.cpp.)

#include <memory>

struct Wmv;

class WindowPublisher;
struct WindowPublisherDeleter {
    void operator()(WindowPublisher* p) const;
};
std::unique_ptr<WindowPublisher, WindowPublisherDeleter> startWindowPublisher(Wmv& wmv);
