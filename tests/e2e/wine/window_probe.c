/* Reads the launcher's windows back for the end-to-end tests, from a second
 * Windows program in the same Wine prefix.
 *
 *   window_probe message OUT TIMEOUT_MS
 *     Waits for a message box titled " QuillmarPacker", writes its title,
 *     text, buttons and icon to OUT, and dismisses it with OK. Another dialog
 *     box that shows up meanwhile (the shell's own error box) is recorded as
 *     "extra" and dismissed too. Writes "none" when no box appears in time.
 *
 *   window_probe splash OUT GO TIMEOUT_MS
 *     Waits for the please-wait window, sends it a close request and holds
 *     the launcher's thread, letting it run in short steps until the window
 *     has painted; writes the window's
 *     rectangle, styles and every child control (id, rectangle, style, text)
 *     to OUT, waits until the file GO exists (the test takes its screenshot
 *     meanwhile) and lets the launcher go on.
 *
 * OUT is written whole under a temporary name and then renamed, so a reader
 * never sees half of it. */
#include <windows.h>

#define MESSAGE_TITLE " QuillmarPacker"
#define SPLASH_CLASS "QuillmarSplash"

static char report[16384];
static int reportLength;

static void Add(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (reportLength < (int)sizeof report - 1100) {
    reportLength += wvsprintfA(report + reportLength, format, arguments);
  }
  va_end(arguments);
}

static void WriteReport(const char* path) {
  char temporary[MAX_PATH + 8];
  HANDLE file;
  DWORD written = 0;
  wsprintfA(temporary, "%s.tmp", path);
  file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, report, (DWORD)reportLength, &written, NULL);
  CloseHandle(file);
  MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING);
}

static int Number(const char* text) {
  int value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return value;
}

/* Text bytes as they are, except that bytes outside printable ASCII are
 * written as \xHH so the report stays one line per item. */
static void AddText(const char* label, const char* text) {
  Add("%s=", label);
  for (; *text; ++text) {
    unsigned char c = (unsigned char)*text;
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      Add("%c", c);
    } else {
      Add("\\x%02X", c);
    }
  }
  Add("\n");
}

static HWND WaitForWindow(const char* className, const char* title, int timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindWindowA(className, title);
    if (window != NULL) return window;
    if ((int)(GetTickCount() - start) > timeoutMs) return NULL;
    Sleep(5);
  }
}

/* Which stock icon a message box shows. Icon handles cannot be read across
 * processes, so the probe compares the pixels on screen with each stock icon
 * drawn by itself over the same background, and names the closest match. */
static void Grab(HDC from, int x, int y, COLORREF* pixels) {
  int i, j;
  for (j = 0; j < 32; ++j) {
    for (i = 0; i < 32; ++i) pixels[j * 32 + i] = GetPixel(from, x + i, y + j);
  }
}

static const char* IconKind(HWND iconControl) {
  static const struct {
    LPCSTR id;
    const char* name;
  } stock[] = {{IDI_EXCLAMATION, "exclamation"},
               {IDI_HAND, "hand"},
               {IDI_QUESTION, "question"},
               {IDI_ASTERISK, "asterisk"}};
  static COLORREF shown[32 * 32], drawn[32 * 32];
  RECT r;
  HDC screen = GetDC(NULL);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ previous = SelectObject(memory, canvas);
  const char* best = "none";
  int bestDifference = 32 * 32 + 1;
  int i, k;
  GetWindowRect(iconControl, &r);
  Grab(screen, r.left, r.top, shown);
  for (k = 0; k < 4; ++k) {
    HBRUSH background = CreateSolidBrush(shown[0]);
    RECT all = {0, 0, 32, 32};
    int difference = 0;
    FillRect(memory, &all, background);
    DeleteObject(background);
    DrawIconEx(memory, 0, 0, LoadIconA(NULL, stock[k].id), 32, 32, 0, NULL, DI_NORMAL);
    Grab(memory, 0, 0, drawn);
    for (i = 0; i < 32 * 32; ++i) difference += drawn[i] != shown[i];
    if (difference < bestDifference) {
      bestDifference = difference;
      best = stock[k].name;
    }
  }
  SelectObject(memory, previous);
  DeleteObject(canvas);
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
  /* More than a quarter of the pixels off: no stock icon is shown. */
  return bestDifference * 4 > 32 * 32 ? "other" : best;
}

static BOOL CALLBACK AddBoxControl(HWND control, LPARAM parameter) {
  char className[64];
  char text[512];
  LONG style = GetWindowLongA(control, GWL_STYLE);
  int id = GetDlgCtrlID(control);
  (void)parameter;
  GetClassNameA(control, className, sizeof className);
  GetWindowTextA(control, text, sizeof text);
  if (lstrcmpiA(className, "Button") == 0) {
    Add("button id=%d ", id);
    AddText("text", text);
  } else if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    Add("icon id=%d kind=%s\n", id, IconKind(control));
  }
  return TRUE;
}

/* Dismisses a dialog box that is not ours (the shell's own error box when a
 * start fails, say) and records its title and text as "extra". */
static BOOL CALLBACK DismissOtherBox(HWND window, LPARAM parameter) {
  char className[16];
  char title[256];
  char text[1024];
  (void)parameter;
  if (!IsWindowVisible(window) || !GetClassNameA(window, className, sizeof className) ||
      lstrcmpA(className, "#32770") != 0) {
    return TRUE;
  }
  GetWindowTextA(window, title, sizeof title);
  if (lstrcmpA(title, MESSAGE_TITLE) == 0) return TRUE;
  Sleep(200);
  GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
  AddText("extra title", title);
  AddText("extra text", text);
  PostMessageA(window, WM_COMMAND, IDOK, 0);
  PostMessageA(window, WM_CLOSE, 0, 0);
  return TRUE;
}

static int ProbeMessage(const char* out, int timeoutMs) {
  char title[256];
  char text[1024];
  HWND box = NULL;
  DWORD start = GetTickCount();
  while ((box = FindWindowA("#32770", MESSAGE_TITLE)) == NULL &&
         (int)(GetTickCount() - start) <= timeoutMs) {
    EnumWindows(DismissOtherBox, 0);
    Sleep(5);
  }
  if (box == NULL) {
    Add("none\n");
    WriteReport(out);
    return 0;
  }
  /* Let the box finish building its controls. */
  Sleep(200);
  GetWindowTextA(box, title, sizeof title);
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  AddText("title", title);
  AddText("text", text);
  Add("owner=%d\n", GetWindow(box, GW_OWNER) != NULL);
  EnumChildWindows(box, AddBoxControl, 0);
  WriteReport(out);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  return 0;
}

static BOOL CALLBACK AddSplashControl(HWND control, LPARAM parameter) {
  HWND window = (HWND)parameter;
  char className[64];
  char text[512];
  RECT r;
  GetClassNameA(control, className, sizeof className);
  GetWindowTextA(control, text, sizeof text);
  GetWindowRect(control, &r);
  MapWindowPoints(NULL, window, (POINT*)&r, 2);
  Add("control id=%d class=%s left=%ld top=%ld width=%ld height=%ld style=0x%08lX ",
      GetDlgCtrlID(control), className, r.left, r.top, r.right - r.left, r.bottom - r.top,
      (unsigned long)GetWindowLongA(control, GWL_STYLE));
  AddText("text", text);
  return TRUE;
}

/* True when the control's rectangle on screen shows anything other than the
 * window's background: its text has been drawn. */
static BOOL ControlPainted(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  HDC screen;
  RECT r, w;
  COLORREF background;
  BOOL painted = FALSE;
  int x, y;
  if (control == NULL) return FALSE;
  GetWindowRect(control, &r);
  GetWindowRect(window, &w);
  screen = GetDC(NULL);
  background = GetPixel(screen, w.left + 1, w.top + 1);
  for (y = r.top; y < r.bottom && !painted; y += 1) {
    for (x = r.left; x < r.right && !painted; x += 1)
      painted = GetPixel(screen, x, y) != background;
  }
  ReleaseDC(NULL, screen);
  return painted;
}

static int ProbeSplash(const char* out, const char* go, int timeoutMs) {
  HWND window = WaitForWindow(SPLASH_CLASS, NULL, timeoutMs);
  DWORD processId = 0;
  DWORD threadId;
  HANDLE thread = NULL;
  BOOL painted = FALSE;
  RECT r;
  char title[64];
  int step;
  if (window == NULL) {
    Add("none\n");
    WriteReport(out);
    return 0;
  }
  /* Hold the launcher's thread at once, so the window cannot be closed
   * before it is read, and let it run in short steps until the last text
   * line shows on screen; held, the window keeps that picture. */
  threadId = GetWindowThreadProcessId(window, &processId);
  thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
  if (thread != NULL) SuspendThread(thread);
  /* A close request (what Alt+F4 sends) must neither close the window nor
   * end its wait; the report then shows it still up and painted. */
  PostMessageA(window, WM_CLOSE, 0, 0);
  for (step = 0; step < 500 && !painted; ++step) {
    painted = ControlPainted(window, 3);
    if (!painted && thread != NULL) {
      ResumeThread(thread);
      Sleep(2);
      SuspendThread(thread);
    }
  }
  /* The first picture may still have the stock font: the fonts are set
   * right after the controls are made. The launcher serves its messages for
   * its first 100 ms timer tick, so 250 ms more let it finish painting. */
  if (painted && thread != NULL) {
    ResumeThread(thread);
    Sleep(250);
    SuspendThread(thread);
  }
  if (!IsWindow(window) || !IsWindowVisible(window)) {
    Add("closed-early\n");
    WriteReport(out);
    if (thread != NULL) ResumeThread(thread);
    return 0;
  }
  GetWindowRect(window, &r);
  GetWindowTextA(window, title, sizeof title);
  Add("window left=%ld top=%ld width=%ld height=%ld style=0x%08lX exstyle=0x%08lX\n", r.left, r.top,
      r.right - r.left, r.bottom - r.top, (unsigned long)GetWindowLongA(window, GWL_STYLE),
      (unsigned long)GetWindowLongA(window, GWL_EXSTYLE));
  AddText("title", title);
  Add("held=%d painted=%d\n", thread != NULL, painted);
  EnumChildWindows(window, AddSplashControl, (LPARAM)window);
  WriteReport(out);
  {
    DWORD start = GetTickCount();
    while (GetFileAttributesA(go) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 30000) {
      Sleep(20);
    }
  }
  if (thread != NULL) {
    ResumeThread(thread);
    CloseHandle(thread);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && lstrcmpA(argv[1], "message") == 0) return ProbeMessage(argv[2], Number(argv[3]));
  if (argc == 5 && lstrcmpA(argv[1], "splash") == 0) {
    return ProbeSplash(argv[2], argv[3], Number(argv[4]));
  }
  return 2;
}
