#include "app/frmabout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "net/HttpClient.h"
#include "net/TextHelpers.h"
#include "support/WorkerThread.h"

namespace {

// The program's one reference to the window.
QPointer<Tfmabout> g_window;

// One contact request. Every fetch has its own HTTP client, so a fetch started while an
// earlier one still runs never shares a client with it. The reply reaches the window as a
// queued signal: the fetch waits for nothing, and a reply to a window freed meanwhile is
// dropped with it.
class TContactFetch : public TWorkerTh {
  Q_OBJECT
 public:
  explicit TContactFetch(QString url) : m_url(std::move(url)) {}
  ~TContactFetch() override {
    // The client watches our stop flag: the thread must be gone before the members go.
    QuitAndJoin();
  }

 signals:
  void Replied(const QString& reply);
  // The fetch ended without a reply (not stopped).
  void Failed();

 protected:
  void Execute() override {
    QString reply;
    try {
      m_http.SetFollowRedirects(false);
      reply = m_http.Get(m_url);
    } catch (...) {
      if (!Terminated()) emit Failed();  // no reply
      return;
    }
    // Only a successful reply holds contact details; a redirect's or an error page's body
    // is no reply.
    const int status = m_http.LastStatus();
    if (status < 200 || status > 299 || reply.isEmpty()) {
      emit Failed();
      return;
    }
    emit Replied(reply);
  }

 private:
  THttpClient m_http{&StopFlag()};
  QString m_url;
};

// Places the window over the middle of the program's main window, or of the screen.
void CentreOverMainWindow(QWidget* w) {
  QRect over;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(top) && top->isVisible()) {
      over = top->frameGeometry();
      break;
    }
  }
  if (over.isNull()) {
    if (const QScreen* s = QGuiApplication::primaryScreen()) over = s->availableGeometry();
  }
  if (!over.isNull()) w->move(over.center() - w->rect().center());
}

}  // namespace

Tfmabout::Tfmabout(const TContactService& svc, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), Service(svc) {
  setObjectName(QStringLiteral("fmabout"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("联系我们"));
  QFont f = font();
  f.setFamily(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(361, 190);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setGeometry(8, 8, 345, 137);

  auto label = [this](const char* name, const QString& caption, int top) {
    auto* l = new QLabel(caption, Panel1);
    l->setTextFormat(Qt::PlainText);  // the reply's text is shown as it stands, never as markup
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(24, top, 305, 18);
    return l;
  };
  lblcom = label("lblcom", QStringLiteral("公司名："), 18);
  lblname = label("lblname", QStringLiteral("正在加载信息，请稍后..."), 44);
  lblmob = label("lblmob", QStringLiteral("联系电话："), 70);
  lblqq = label("lblqq", QStringLiteral("QQ:"), 96);
  lblcom->hide();
  lblmob->hide();
  lblqq->hide();
  QPalette blue = lblqq->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  lblqq->setPalette(blue);
  lblqq->setCursor(Qt::PointingHandCursor);
  lblqq->installEventFilter(this);

  Button1 = new QPushButton(QStringLiteral("关  闭"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(143, 155, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &Tfmabout::Button1Click);
  btnretry = new QPushButton(QStringLiteral("重试"), this);
  btnretry->setObjectName(QStringLiteral("btnretry"));
  btnretry->setGeometry(60, 155, 75, 25);
  btnretry->hide();
  connect(btnretry, &QPushButton::clicked, this, &Tfmabout::RetryClick);

  m_giveUp = new QTimer(this);
  m_giveUp->setSingleShot(true);
  // "After 15 s" means no sooner: a coarse timer may fire 5 % early.
  m_giveUp->setTimerType(Qt::PreciseTimer);
}

Tfmabout::~Tfmabout() = default;

void Tfmabout::ShowInfo(const QString& struser) {
  m_agent = struser;
  const QString url = ContactRequestUrl(Service.servicebase, struser);
  const int serial = ++m_serial;
  if (url.isEmpty()) {
    GiveUp(serial);  // no service to ask
    return;
  }
  if (!m_filled) {
    lblname->setText(QStringLiteral("正在加载信息，请稍后..."));
    btnretry->hide();
  }
  auto* fetch = new TContactFetch(url);
  QPointer<TContactFetch> running(fetch);
  m_stopFetch = [running] {
    if (running) running->Terminate();
  };
  // A closed window is on its way out: no reply fills it any more.
  connect(
      fetch, &TContactFetch::Replied, this,
      [this, serial](const QString& reply) {
        if (m_closed) return;
        if (SplitContactReply(reply).size() <= 4)
          GiveUp(serial);  // no contact details in it
        else
          FillContactLabels(reply);
      },
      Qt::QueuedConnection);
  connect(
      fetch, &TContactFetch::Failed, this, [this, serial] { GiveUp(serial); }, Qt::QueuedConnection);
  // A service that does not answer is not waited for without end.
  m_giveUp->disconnect();
  connect(m_giveUp, &QTimer::timeout, this, [this, serial] {
    if (m_stopFetch) m_stopFetch();
    GiveUp(serial);
  });
  m_giveUp->start(GiveUpAfterMs);
  TThreadKeeper::Launch(fetch);
}

void Tfmabout::GiveUp(int serial) {
  if (m_closed || serial != m_serial) return;  // a later fetch speaks for the window
  m_giveUp->stop();
  if (m_filled) return;  // an earlier reply still stands
  lblname->setText(QStringLiteral("无法连接服务，请稍后再试"));
  lblname->show();
  btnretry->show();
}

void Tfmabout::RetryClick() { ShowInfo(m_agent); }

void Tfmabout::FillContactLabels(const QString& reply) {
  const QStringList fields = SplitContactReply(reply);
  if (fields.size() <= 4) return;
  m_giveUp->stop();
  m_filled = true;
  btnretry->hide();
  if (!TrimLow(fields[2]).isEmpty()) {
    lblcom->setText(QStringLiteral("公司名：") + fields[2]);
    lblcom->show();
  }
  lblname->setText(QStringLiteral("联系人：") + fields[3]);
  lblmob->setText(QStringLiteral("联系电话：") + fields[0]);
  lblname->show();
  lblmob->show();
  if (!TrimLow(fields[1]).isEmpty()) {
    lblqq->setText(QStringLiteral("QQ：") + fields[1] + QStringLiteral(" (点击交谈)"));
    // The hint holds the number; shown as plain text even when it looks like markup.
    lblqq->setToolTip(Qt::mightBeRichText(fields[1]) ? QStringLiteral("<p style='white-space:pre'>") +
                                                           fields[1].toHtmlEscaped() + QStringLiteral("</p>")
                                                     : fields[1]);
    m_qqNumber = fields[1];
    lblqq->show();
  }
}

void Tfmabout::lblqqClick() {
  const QString link = QqChatLink(Service.qqlink, m_qqNumber);
  if (!link.isEmpty()) QDesktopServices::openUrl(QUrl(link));
}

void Tfmabout::Button1Click() { close(); }

void Tfmabout::closeEvent(QCloseEvent* e) {
  // Freed on close (WA_DeleteOnClose); the next opening makes a fresh window at once,
  // even before this one is gone.
  QWidget::closeEvent(e);
  if (!e->isAccepted()) return;
  m_closed = true;
  if (g_window == this) g_window = nullptr;
}

bool Tfmabout::eventFilter(QObject* watched, QEvent* e) {
  // A label has no click of its own: a left-button release over it is one.
  if (watched == lblqq && e->type() == QEvent::MouseButtonRelease) {
    const auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::LeftButton && lblqq->rect().contains(m->position().toPoint())) {
      lblqqClick();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------------------

Tfmabout* CreateContactWindow(const TContactService& svc) {
  if (!g_window) g_window = new Tfmabout(svc);
  return g_window;
}

Tfmabout* ShowContactWindow(const QString& agent, const TContactService& svc) {
  const QString code = agent.isEmpty() ? QStringLiteral("adm") : agent;
  Tfmabout* w = CreateContactWindow(svc);
  w->Service = svc;
  w->ShowInfo(code);
  if (!w->isVisible()) CentreOverMainWindow(w);
  w->show();
  // Brought to the front, over whatever window is active now.
  w->raise();
  w->activateWindow();
  return w;
}

Tfmabout* ContactWindow() { return g_window; }

void DestroyContactWindow() {
  // A window without owner: nothing else frees it, and after the event loop has ended a
  // deferred delete would never run.
  Tfmabout* w = g_window;
  g_window = nullptr;
  delete w;
}

#include "frmabout.moc"
