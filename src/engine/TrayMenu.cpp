// CTrayIcon: the notification-area icon, its menu and showing or hiding the panel.

#include "CTrayIcon.h"

#include "EngineMessages.h"
#include "common/Protocol.h"
#include "platform/window_activation.h"

#include <QApplication>
#include <QCursor>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace {

// The tip's longest text; a longer one is cut there.
constexpr int MAX_TIP_CHARACTERS = 127;

}  // namespace

bool CTrayIcon::AddTrayIcon()
{
    // No notification area (a bare X server): the engine runs on without an icon.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    const QString program = QString::fromUtf8(m_moduleFolder) + QString::fromLatin1(ENGINE_PROGRAM_FILE);
    QIcon icon = QFileIconProvider().icon(QFileInfo(program));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    m_trayIcon = new QSystemTrayIcon(icon, this);
    m_trayIcon->setToolTip(UiString(UIS_TAMBLIN_TRAYICON).left(MAX_TIP_CHARACTERS));
    // Handled after the icon's own event handler has returned: the exit removes the icon,
    // and with it the widget that delivers the click.
    connect(
        m_trayIcon, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                WindowProc(WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDOWN);
                break;
            case QSystemTrayIcon::DoubleClick:
                WindowProc(WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDBLCLK);
                break;
            case QSystemTrayIcon::Context:
                WindowProc(WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_RBUTTONDOWN);
                break;
            default:
                break;
            }
        },
        Qt::QueuedConnection);
    m_trayIcon->show();
    return true;
}

int64_t CTrayIcon::OnTrayNotify(int64_t mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONDOWN:
        platform::ActivateWindowByTitle(PANEL_WINDOW_TITLE);
        break;
    case WM_LBUTTONDBLCLK:
        ShowOrHidePanel();
        break;
    case WM_RBUTTONDOWN:
        ShowTrayMenu();
        break;
    default:
        break;
    }
    return 0;
}

void CTrayIcon::ShowTrayMenu()
{
    // Built at each opening so that its texts follow the state of this moment.
    QMenu menu;
    const auto addItem = [&](int id, const UiStringKey& text) { menu.addAction(UiString(text))->setData(id); };
    addItem(ID_TRAY_SHOWHIDE, PanelExists() ? UIS_TAMBLIN_HIDE : UIS_TAMBLIN_OPEN);
    menu.addSeparator();
    addItem(ID_TRAY_STOP, UIS_TAMBLIN_STOP);
    addItem(ID_TRAY_RECORD, !m_encoder.m_running ? UIS_TAMBLIN_RECORD
                            : m_encoder.m_paused ? UIS_TAMBLIN_RESUME
                                                 : UIS_TAMBLIN_PAUSE);
    menu.addSeparator();
    addItem(ID_TRAY_EXIT, UIS_TAMBLIN_EXIT);
    const QAction* chosen = menu.exec(QCursor::pos());
    if (chosen)
        WindowProc(WM_COMMAND, chosen->data().toInt(), 0);
}

void CTrayIcon::ShowOrHidePanel()
{
    if (PanelExists())
        SendToWindow(PANEL_WINDOW_TITLE, WM_CLOSE);
    else
        StartPanel();
}
