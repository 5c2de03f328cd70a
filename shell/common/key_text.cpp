// What the page is told when the global key cannot be taken.
#include "shell/common/key_text.hpp"

namespace orvask {

std::string keyTakenMessage(const std::string& label, bool otherWindowOpen) {
  if (otherWindowOpen) {
    return "呼び出しキー「" + label + "」は別の Orvask ウィンドウが使っているため" +
           "登録できませんでした。そのウィンドウを閉じると、このウィンドウで使えるようになります";
  }
  return "呼び出しキー「" + label +
         "」は他のウィンドウかアプリが使っているため登録できませんでした";
}

}  // namespace orvask
