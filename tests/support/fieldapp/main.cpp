// A small X11 application for tests that type, paste or read a focused field:
// one window with a line edit, a text edit, a password field and two labels.
//
// stdout, one line each, flushed:
//   ready <pid> <X window id>      once the window is shown and active
//   line <JSON string>             whenever the line edit's text changes
//   return line [ctrl]             Return pressed in the line edit (with Control)
//   ok <verb>                      after each command was carried out
// stdin, one command a line:
//   focus line|text|password
//   set line|text <JSON string>
//   labels <n>                     adds n more labels ("Label 1", ...), 1 to 2000
//   front                          names its window the active one on the root
//                                  window, as a window manager would
//   quit                           (end of input quits too)
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>


// In front.cpp, away from Xlib's macros.
bool claimActiveWindow(unsigned long window);

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string quoted(const QString& text) {
  return nlohmann::json(text.toStdString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reports Return in the line edit, the key an auto-send posts.
class ReturnWatch final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        say(std::string("return line") + (key->modifiers() & Qt::ControlModifier ? " ctrl" : ""));
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

struct Field {
  QWidget window;
  QLineEdit* line = nullptr;
  QTextEdit* text = nullptr;
  QLineEdit* password = nullptr;
  QVBoxLayout* layout = nullptr;
  int labels = 0;

  QWidget* named(const std::string& name) {
    if (name == "line") return line;
    if (name == "text") return text;
    if (name == "password") return password;
    return nullptr;
  }

  // One command; false when it was not understood.
  bool run(const std::string& command) {
    auto space = command.find(' ');
    std::string verb = command.substr(0, space);
    std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "quit") {
      QApplication::quit();
      return true;
    }
    if (verb == "focus") {
      QWidget* target = named(rest);
      if (!target) return false;
      window.activateWindow();
      target->setFocus(Qt::OtherFocusReason);
    } else if (verb == "set") {
      auto at = rest.find(' ');
      if (at == std::string::npos) return false;
      std::string name = rest.substr(0, at);
      auto value = nlohmann::json::parse(rest.substr(at + 1), nullptr, false);
      if (!value.is_string()) return false;
      QString content = QString::fromStdString(value.get<std::string>());
      if (name == "line") {
        line->setText(content);
      } else if (name == "text") {
        text->setPlainText(content);
      } else {
        return false;
      }
    } else if (verb == "front") {
      if (!claimActiveWindow(window.winId())) return false;
    } else if (verb == "labels") {
      // A crowded window for walks over many elements.
      int n = std::atoi(rest.c_str());
      if (n < 1 || n > 2000) return false;
      for (int i = 0; i < n; ++i) layout->addWidget(new QLabel(QString("Label %1").arg(++labels)));
    } else {
      return false;
    }
    say("ok " + verb);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication::setApplicationName("sayloom-test-field");
  QApplication app(argc, argv);

  Field field;
  field.window.setWindowTitle("Sayloom Test Field");
  auto* layout = field.layout = new QVBoxLayout(&field.window);
  auto* name = new QLabel("Name:");
  layout->addWidget(name);
  field.line = new QLineEdit;
  field.line->setObjectName("line");
  name->setBuddy(field.line);
  layout->addWidget(field.line);
  auto* notes = new QLabel("Notes");
  QFont heading = notes->font();
  heading.setBold(true);
  heading.setPointSizeF(heading.pointSizeF() * 1.4);
  notes->setFont(heading);
  notes->setAccessibleName("Notes");
  layout->addWidget(notes);
  field.text = new QTextEdit;
  field.text->setObjectName("text");
  layout->addWidget(field.text);
  field.password = new QLineEdit;
  field.password->setObjectName("password");
  field.password->setEchoMode(QLineEdit::Password);
  layout->addWidget(field.password);
  field.window.resize(420, 300);

  ReturnWatch returns;
  field.line->installEventFilter(&returns);
  QObject::connect(field.line, &QLineEdit::textChanged, [](const QString& text) { say("line " + quoted(text)); });

  field.window.show();
  field.window.activateWindow();
  field.line->setFocus(Qt::OtherFocusReason);

  // "ready" once the window holds the keyboard focus, or after a bound when
  // the display never gives it (the test then sees what it sees).
  bool announced = false;
  auto announce = [&] {
    if (announced) return;
    announced = true;
    field.line->setFocus(Qt::OtherFocusReason);
    say("ready " + std::to_string(::getpid()) + " " + std::to_string(field.window.winId()));
  };
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
    if (window && window == field.window.windowHandle()) announce();
  });
  if (QGuiApplication::focusWindow() == field.window.windowHandle()) announce();
  QTimer::singleShot(3000, announce);

  // Commands come from a reader thread and run on the event loop.
  std::thread([&field] {
    std::string command;
    while (std::getline(std::cin, command)) {
      QMetaObject::invokeMethod(
          qApp, [&field, command] {
            if (!field.run(command)) say("error " + quoted(QString::fromStdString(command)));
          },
          Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
  }).detach();

  int status = app.exec();
  std::fflush(stdout);
  // The reader thread may still be blocked on stdin: leave without unwinding it.
  std::_Exit(status);
}
