// The Qt backend's dialogs: a widget for each dialog and each of its controls, kept showing the
// state of the framework's records.
#include <math.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/qt_backend.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"

namespace platform::ui::qt {
namespace {

using win::res::ControlClass;

constexpr int kBorder = 3;
constexpr int kCaption = 22;

// The low five bits of a static control's style hold its kind, which decides whether image_id
// names an icon or a bitmap. An identifier that is not found gives a null pixmap, which leaves the
// label empty.
QPixmap PictureFor(const WindowRecord& record) {
  if ((record.style & 0x1F) == win::SS_ICON) {
    if (const auto* r = Resources().FindIcon(record.image_id))
      return QPixmap::fromImage(ToImage(r->large));
  } else if (const auto* r = Resources().FindBitmap(record.image_id)) {
    return QPixmap::fromImage(ToImage(r->image));
  }
  return {};
}

// Paints through a QPainter what an owner-painted control draws with its device context.
class PainterContext : public DeviceContext {
 public:
  explicit PainterContext(QPainter* painter) : painter_(painter) {}
  // The two points only give directions from the centre of the rectangle, so they need not lie on
  // the ellipse. The y difference is negated because screen coordinates grow downwards while the
  // angles grow counter-clockwise.
  bool Pie(int l, int t, int r, int b, int x1, int y1, int x2, int y2, win::COLORREF brush,
           bool null_brush) override {
    QRectF rect(l, t, r - l, b - t);
    QPointF centre = rect.center();
    auto angle = [&](int x, int y) {
      return atan2(-(y - centre.y()), x - centre.x()) * 180.0 / M_PI;
    };
    double start = angle(x1, y1);
    // In the rectangle (0, 0, 100, 100), a start at (50, 0) is 90 degrees and an end at (100, 50)
    // is 0, so the span is -90 and becomes 270. Equal directions give 0 and become 360, the whole
    // ellipse. drawPie takes sixteenths of a degree, here 1440 and 4320.
    double span = angle(x2, y2) - start;  // counter-clockwise, as GDI draws it
    while (span <= 0) span += 360.0;
    painter_->setPen(QPen(Qt::black));
    painter_->setBrush(null_brush ? QBrush(Qt::NoBrush)
                                  : QBrush(QColor(win::GetRValue(brush), win::GetGValue(brush),
                                                  win::GetBValue(brush))));
    painter_->drawPie(rect, static_cast<int>(lround(start * 16)),
                      static_cast<int>(lround(span * 16)));
    return true;
  }
  bool FillRect(const win::RECT& rect, win::COLORREF color) override {
    painter_->fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
                       QColor(win::GetRValue(color), win::GetGValue(color), win::GetBValue(color)));
    return true;
  }

 private:
  QPainter* painter_;
};

// A static control: text, picture, or painted by the object that subclassed it.
class StaticWidget : public QLabel {
 public:
  StaticWidget(win::HWND hwnd, QWidget* parent) : QLabel(parent), hwnd_(hwnd) {}

 protected:
  // The lock covers only the lookup and is released before PaintWithDevice, so the control's own
  // painting does not run under it. A control without an attached object is left to QLabel, which
  // draws the text or pixmap that Refresh gave it.
  void paintEvent(QPaintEvent* event) override {
    bool owner_painted;
    {
      std::lock_guard lock(TheCore().mutex);
      WindowRecord* r = FindWindowRecord(hwnd_);
      owner_painted = r != nullptr && r->object != nullptr;
    }
    if (!owner_painted) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PainterContext context(&painter);
    PaintWithDevice(hwnd_, &context);
  }

 private:
  win::HWND hwnd_;
};

// The arrow keys in an up-down control's buddy step the control, as UDS_ARROWKEYS asks.
class ArrowKeys : public QObject {
 public:
  ArrowKeys(win::HWND dialog, int updown_id, win::HWND updown, QObject* parent)
      : QObject(parent), dialog_(dialog), updown_id_(updown_id), updown_(updown) {}

 protected:
  // Installed on the buddy widget. Returning true keeps the up and down keys from the buddy
  // itself, while other keys and events pass through unchanged.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) return QObject::eventFilter(watched, event);
    int delta = key == Qt::Key_Up ? 1 : -1;
    // Copied into locals so that the task does not capture this: the filter may be deleted with
    // its dialog before the task runs.
    win::HWND dialog = dialog_, updown = updown_;
    int id = updown_id_;
    PostTask([dialog, id, updown, delta] {
      int pos;
      {
        std::lock_guard lock(TheCore().mutex);
        WindowRecord* r = FindWindowRecord(updown);
        if (r == nullptr) return;
        // The position is read when the task runs and not at the key press, so each queued press
        // starts from the record's state at that moment. At 5, the up key sends "6".
        pos = r->pos + delta;
      }
      UserSetControl(dialog, id, std::to_string(pos));
    });
    return true;
  }

 private:
  win::HWND dialog_;
  int updown_id_;
  win::HWND updown_;
};

class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(win::HWND hwnd) : hwnd_(hwnd) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the dialog's own handlers decide
    win::HWND hwnd = hwnd_;
    PostTask([hwnd] { UserCloseBox(hwnd); });
  }
  // Escape and Enter do not reach QDialog, whose own handling would close the dialog or click its
  // default button without the framework's handlers having decided so.
  void keyPressEvent(QKeyEvent* event) override {
    win::HWND hwnd = hwnd_;
    if (event->key() == Qt::Key_Escape) {
      PostTask([hwnd] { UserKey(hwnd, "esc"); });
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      PostTask([hwnd] { UserKey(hwnd, "enter"); });
    } else {
      QDialog::keyPressEvent(event);
    }
  }

 private:
  win::HWND hwnd_;
};

}  // namespace

// Builds the widget tree in two passes, first the controls and then the links between up-down
// controls and their buddies, and ends with Refresh, which sets the title and geometry and shows
// the dialog if its record is visible. The font is set before the controls are made, so they
// inherit it.
void QtBackend::TopLevelCreated(WindowRecord& record) {
  if (record.kind != WindowKind::kDialog) return;
  const win::res::DialogTemplate* tmpl = Resources().FindDialog(record.template_id);
  auto* dialog = new DialogWidget(record.hwnd);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  // CustomizeWindowHint turns off the default title bar buttons, so a dialog without WS_SYSMENU
  // gets no close button.
  if ((record.style & win::WS_SYSMENU) != 0) flags |= Qt::WindowCloseButtonHint;
  dialog->setWindowFlags(flags);
  dialog->setWindowModality(Qt::ApplicationModal);
  if (tmpl != nullptr) {
    QFont font(Text(std::string(tmpl->font_name)));
    font.setStyleHint(tmpl->font_name == "Courier New" ? QFont::TypeWriter : QFont::SansSerif);
    // Sized to the dialog-unit grid (6 × 13 pixels per 4 × 8 units), which the desktop's stand-in
    // fonts would overflow at their nominal point size.
    font.setPixelSize(tmpl->font_points + 2);
    dialog->setFont(font);
  }
  record.view = dialog;
  // The pointers are gathered under the lock, which is released before CreateControl, because that
  // ends in Refresh, which takes the same mutex.
  std::vector<WindowRecord*> children;
  {
    std::lock_guard lock(TheCore().mutex);
    for (win::HWND child : record.children) children.push_back(FindWindowRecord(child));
  }
  for (WindowRecord* child : children) {
    if (child != nullptr) CreateControl(record, *child, dialog);
  }
  // A second pass is needed because a buddy may come after its up-down control in the list, and
  // its view exists only once the first pass has made it.
  for (WindowRecord* child : children) {
    if (child == nullptr || child->control_class != ControlClass::kUpDown ||
        (child->style & win::UDS_ARROWKEYS) == 0)
      continue;
    std::lock_guard lock(TheCore().mutex);
    WindowRecord* buddy = FindWindowRecord(child->buddy);
    if (buddy != nullptr && buddy->view != nullptr) {
      auto* widget = static_cast<QWidget*>(buddy->view);
      // The buddy widget is the filter's parent and deletes it along with itself.
      widget->installEventFilter(new ArrowKeys(record.hwnd, child->id, child->hwnd, widget));
    }
  }
  Refresh(record);
}

void QtBackend::WindowChanged(WindowRecord& record) {
  Refresh(record);
}

void QtBackend::TopLevelDestroyed(WindowRecord& record) {
  if (record.kind != WindowKind::kDialog || record.view == nullptr) return;
  {
    std::lock_guard lock(TheCore().mutex);
    // Deleting the dialog deletes its child widgets too, so the controls' views are cleared first;
    // otherwise a later Refresh or Repaint of such a record would use a dangling pointer.
    for (win::HWND child : record.children) {
      if (WindowRecord* c = FindWindowRecord(child)) c->view = nullptr;
    }
  }
  delete static_cast<QWidget*>(record.view);
  record.view = nullptr;
}

void QtBackend::Repaint(WindowRecord& record) {
  // Only schedules the painting; paintEvent runs later, from Qt's event handling.
  if (record.view != nullptr) static_cast<QWidget*>(record.view)->update();
}

bool QtBackend::SavePicture(win::HWND hwnd, const std::string& path) {
  QWidget* widget = nullptr;
  {
    std::lock_guard lock(TheCore().mutex);
    if (WindowRecord* r = FindWindowRecord(hwnd)) widget = static_cast<QWidget*>(r->view);
  }
  if (widget == nullptr) return false;
  // Done outside the lock, because grab renders the widgets at once and StaticWidget::paintEvent
  // takes the same mutex.
  return widget->grab().save(Text(path), "PNG");
}

// Makes the widget for one control and connects its signals. The connected functions capture the
// dialog's handle and the control's identifier by value, never the records, since a posted task
// may outlive both. Geometry, text and state come from the record at the end, through Refresh.
void QtBackend::CreateControl(WindowRecord& dialog, WindowRecord& c, QWidget* parent) {
  win::HWND dialog_hwnd = dialog.hwnd;
  int id = c.id;
  QWidget* widget = nullptr;
  switch (c.control_class) {
    case ControlClass::kStatic: {
      auto* label = new StaticWidget(c.hwnd, parent);
      label->setWordWrap(true);
      Qt::Alignment align = Qt::AlignTop;
      win::DWORD kind = c.style & 0x1F;
      align |= kind == win::SS_CENTER  ? Qt::AlignHCenter
               : kind == win::SS_RIGHT ? Qt::AlignRight
                                       : Qt::AlignLeft;
      // A bitmap is stretched to the control's rectangle, while an icon keeps its own size.
      if (kind == win::SS_ICON || kind == win::SS_BITMAP)
        label->setScaledContents(kind == win::SS_BITMAP);
      label->setAlignment(align);
      label->setAutoFillBackground(true);
      widget = label;
      break;
    }
    case ControlClass::kButton: {
      auto* button = new QPushButton(parent);
      // Qt makes push buttons in a QDialog auto-default, which lets a focused button take Enter as
      // its own click instead of leaving the key to DialogWidget::keyPressEvent.
      button->setAutoDefault(false);
      QObject::connect(button, &QPushButton::clicked, [dialog_hwnd, id] {
        PostTask([dialog_hwnd, id] { UserPressButton(dialog_hwnd, id); });
      });
      widget = button;
      break;
    }
    case ControlClass::kEdit:
      if ((c.style & win::ES_MULTILINE) != 0) {
        auto* edit = new QPlainTextEdit(parent);
        edit->setReadOnly((c.style & win::ES_READONLY) != 0);
        edit->setVerticalScrollBarPolicy((c.style & win::WS_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAsNeeded);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Tab stops lie eight blanks apart in the font inherited from the dialog, where Qt's
        // default is a fixed pixel distance.
        edit->setTabStopDistance(8 *
                                 QFontMetricsF(edit->font()).horizontalAdvance(QLatin1Char(' ')));
        widget = edit;
      } else {
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly((c.style & win::ES_READONLY) != 0);
        win::DWORD align = c.style & 0x3;
        edit->setAlignment(align == win::ES_CENTER  ? Qt::AlignHCenter
                           : align == win::ES_RIGHT ? Qt::AlignRight
                                                    : Qt::AlignLeft);
        // textEdited is emitted for the user's edits but not for setText, so text written by
        // Refresh does not come back as input.
        QObject::connect(edit, &QLineEdit::textEdited, [dialog_hwnd, id](const QString& text) {
          std::string value = text.toStdString();
          PostTask([dialog_hwnd, id, value] { UserSetControl(dialog_hwnd, id, value); });
        });
        widget = edit;
      }
      break;
    case ControlClass::kProgress: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      widget = bar;
      break;
    }
    case ControlClass::kListView: {
      auto* list = new QTreeWidget(parent);
      list->setRootIsDecorated(false);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setAllColumnsShowFocus(true);
      QObject::connect(list, &QTreeWidget::itemSelectionChanged, [list, dialog_hwnd, id] {
        if (list->signalsBlocked()) return;
        auto selected = list->selectedItems();
        // A cleared selection is reported as row -1.
        int row = selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
        PostTask([dialog_hwnd, id, row] { UserSelectRow(dialog_hwnd, id, row); });
      });
      widget = list;
      break;
    }
    case ControlClass::kTrackbar: {
      auto* slider = new QSlider(Qt::Horizontal, parent);
      slider->setTickPosition((c.style & win::TBS_AUTOTICKS) != 0 ? QSlider::TicksBelow
                                                                  : QSlider::NoTicks);
      auto report = [slider, dialog_hwnd, id] {
        // While the thumb is dragged the intermediate values are held back, and sliderReleased
        // then reports the final one: a drag from 10 to 40 posts a single "40". Keyboard and page
        // steps are reported at once through valueChanged.
        if (slider->signalsBlocked() || slider->isSliderDown()) return;
        std::string value = std::to_string(slider->value());
        PostTask([dialog_hwnd, id, value] { UserSetControl(dialog_hwnd, id, value); });
      };
      QObject::connect(slider, &QSlider::valueChanged, report);
      QObject::connect(slider, &QSlider::sliderReleased, report);
      widget = slider;
      break;
    }
    case ControlClass::kUpDown: {
      auto* box = new QWidget(parent);
      auto* layout = new QVBoxLayout(box);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(0);
      // The first button made is the upper one, with a step of 1, and the second the lower one,
      // with -1; the layout shares the height between them.
      for (int delta : {1, -1}) {
        auto* arrow = new QToolButton(box);
        arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(arrow);
        win::HWND updown = c.hwnd;
        QObject::connect(arrow, &QToolButton::clicked, [dialog_hwnd, id, updown, delta] {
          PostTask([dialog_hwnd, id, updown, delta] {
            int pos;
            {
              std::lock_guard lock(TheCore().mutex);
              WindowRecord* r = FindWindowRecord(updown);
              if (r == nullptr) return;
              // As with the arrow keys, the step is added to the record's position when the task
              // runs, and a control destroyed meanwhile is skipped.
              pos = r->pos + delta;
            }
            UserSetControl(dialog_hwnd, id, std::to_string(pos));
          });
        });
      }
      widget = box;
      break;
    }
  }
  widget->setGeometry(c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                      c.rect.bottom - c.rect.top);
  // The view must be set before Refresh, which returns at once for a record without one.
  c.view = widget;
  Refresh(c);
}

// Copies state in one direction, from record to widget, and holds the core's mutex throughout so
// that the fields it reads belong together. It is called for each reported change, so it must be
// harmless to repeat while the user is typing or dragging.
void QtBackend::Refresh(WindowRecord& r) {
  QWidget* widget = static_cast<QWidget*>(r.view);
  if (widget == nullptr) return;
  std::lock_guard lock(TheCore().mutex);
  if (r.kind == WindowKind::kDialog) {
    widget->setWindowTitle(Text(r.text));
    // The record's rectangle is the whole window; its client area starts inside border and caption.
    int width = r.rect.right - r.rect.left - 2 * kBorder,
        height = r.rect.bottom - r.rect.top - 2 * kBorder - kCaption;
    // A record from (100, 50) to (400, 250) gives a client area of 294 by 172 at (103, 75).
    widget->setFixedSize(width, height);
    widget->setGeometry(r.rect.left + kBorder, r.rect.top + kBorder + kCaption, width, height);
    widget->setEnabled(r.enabled);
    // Acts only when the visibility differs, so that refreshing a dialog already on the screen
    // does not raise it or take the focus again.
    if (r.visible && !widget->isVisible()) {
      widget->show();
      widget->raise();
      widget->activateWindow();
    } else if (!r.visible && widget->isVisible()) {
      widget->hide();
    }
    if (r.caption_highlighted) QApplication::alert(widget);
    return;
  }
  // Without it, setting a slider's value or selecting a list row below would emit the signals
  // connected in CreateControl and post the program's own change back as the user's.
  QSignalBlocker block(widget);
  widget->setVisible(r.visible);
  widget->setEnabled(r.enabled);
  widget->setGeometry(r.rect.left, r.rect.top, r.rect.right - r.rect.left,
                      r.rect.bottom - r.rect.top);
  switch (r.control_class) {
    case ControlClass::kStatic: {
      auto* label = static_cast<QLabel*>(widget);
      if (r.image_id != 0) {
        label->setPixmap(PictureFor(r));
      } else {
        label->setText(Text(r.text));
      }
      label->update();
      break;
    }
    case ControlClass::kButton:
      // Qt takes a single ampersand as the mark of a shortcut letter; doubled, it is shown as
      // itself, so "A & B" is passed as "A && B".
      static_cast<QPushButton*>(widget)->setText(Text(r.text).replace('&', "&&"));
      break;
    case ControlClass::kEdit:
      if (auto* edit = dynamic_cast<QPlainTextEdit*>(widget)) {
        QString text = Text(r.text).replace("\r\n", "\n");
        // The text is set only when it differs, because setting it would reset the cursor and the
        // scroll position. The line ends are converted first, as toPlainText returns "\n" and a
        // text with "\r\n" would otherwise never compare equal.
        if (edit->toPlainText() != text) edit->setPlainText(text);
      } else if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
        if (line->text() != Text(r.text)) line->setText(Text(r.text));
        // A limit of 0 leaves Qt's own maximum in place.
        if (r.text_limit > 0) line->setMaxLength(r.text_limit);
      }
      break;
    case ControlClass::kProgress: {
      auto* bar = static_cast<QProgressBar*>(widget);
      // Reversed ends are swapped, so 100 to 0 becomes 0 to 100. The range comes before the value,
      // because QProgressBar ignores a value outside its range.
      bar->setRange(std::min(r.range_min, r.range_max), std::max(r.range_min, r.range_max));
      bar->setValue(r.pos);
      break;
    }
    case ControlClass::kTrackbar: {
      auto* slider = static_cast<QSlider*>(widget);
      // Unlike the progress bar, a reversed range is not swapped but shrinks to its minimum: 10 to
      // 5 becomes 10 to 10.
      slider->setRange(r.range_min, std::max(r.range_min, r.range_max));
      slider->setTickInterval(r.tic_freq);
      slider->setPageStep(r.tic_freq);
      // During a drag the thumb stays where the user holds it, even if the record still has the
      // old position.
      if (!slider->isSliderDown()) slider->setValue(r.pos);
      break;
    }
    case ControlClass::kListView: {
      auto* list = static_cast<QTreeWidget*>(widget);
      QStringList headings;
      for (const auto& column : r.columns) headings << Text(column.heading);
      // At least one column is kept, even when the record has none.
      list->setColumnCount(std::max<int>(1, static_cast<int>(r.columns.size())));
      list->setHeaderLabels(headings);
      for (int i = 0; i < static_cast<int>(r.columns.size()); ++i)
        list->setColumnWidth(i, r.columns[static_cast<std::size_t>(i)].width);
      // The rows are rebuilt from scratch on each refresh, so the selection has to be restored
      // from each row's state bits.
      list->clear();
      for (const ListRow& row : r.rows) {
        QStringList texts;
        for (const auto& text : row.texts) texts << Text(text);
        auto* item = new QTreeWidgetItem(list, texts);
        item->setSelected((row.state & win::LVIS_SELECTED) != 0);
      }
      break;
    }
    case ControlClass::kUpDown:
      // The arrows show no value, so the visibility, enabling and geometry set above are all they
      // need.
      break;
  }
}

}  // namespace platform::ui::qt

namespace platform::ui {

bool SaveWindowPicture(win::HWND hwnd, const std::string& path) {
  bool ok = false;
  // The function writes to locals by reference, so the call must finish before this one returns.
  // With a backend other than Qt's the cast gives null and the result is false.
  RunOnUiThread([&] {
    auto* backend = dynamic_cast<qt::QtBackend*>(TheCore().backend.get());
    ok = backend != nullptr && backend->SavePicture(hwnd, path);
  });
  return ok;
}

}  // namespace platform::ui
