<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>AppLocalizations</name>
    <message>
        <source>Orvan</source>
        <translation>Orvan加速器</translation>
    </message>
    <message>
        <source>Orvan could not start.</source>
        <translation>Orvan加速器无法启动。</translation>
    </message>
    <message>
        <source>No valid server</source>
        <translation>没有可用线路</translation>
    </message>
    <message>
        <source>Get device id failed.</source>
        <translation>获取设备ID失败</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Show window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>Stop service</source>
        <translation>停止加速</translation>
    </message>
    <message>
        <source>Start service</source>
        <translation>开启加速</translation>
    </message>
    <message>
        <source>Choose view</source>
        <translation>选择线路</translation>
    </message>
    <message>
        <source>Exit app</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>The system keyring is not available: your sign-in is kept only until Orvan quits.</source>
        <translation>系统钥匙串不可用：登录信息只保留到 Orvan 退出为止。</translation>
    </message>
    <message>
        <source>Your proxy settings from before could not be put back: %1 Orvan tries again at its next start.</source>
        <translation>之前的代理设置未能恢复：%1 Orvan加速器会在下次启动时再试。</translation>
    </message>
    <message>
        <source>This desktop&apos;s proxy settings cannot be changed by Orvan: set applications to use 127.0.0.1:7890 (HTTP or SOCKS5).</source>
        <translation>Orvan 无法更改此桌面的代理设置：请将应用程序的代理设为 127.0.0.1:7890（HTTP 或 SOCKS5）。</translation>
    </message>
    <!-- home page -->
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>连接中</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <translation>正在断开</translation>
    </message>
    <message>
        <source>Wrong</source>
        <translation>出错了</translation>
    </message>
    <message>
        <source>Select area</source>
        <translation>请选择线路</translation>
    </message>
    <message>
        <source>Need disconnect the VPN</source>
        <translation>请先断开连接</translation>
    </message>
    <message>
        <source>Website navigation</source>
        <translation>网址导航</translation>
    </message>
    <message>
        <source>This session</source>
        <translation>本次连接</translation>
    </message>
    <!-- home shell, splash and account header -->
    <message>
        <source>Home</source>
        <comment>tab title</comment>
        <translation>Orvan加速器</translation>
    </message>
    <message>
        <source>Mine</source>
        <comment>tab title</comment>
        <translation>个人中心</translation>
    </message>
    <message>
        <source>Home</source>
        <comment>tab label</comment>
        <translation>加速</translation>
    </message>
    <message>
        <source>Mine</source>
        <comment>tab label</comment>
        <translation>我的</translation>
    </message>
    <message>
        <source>User: </source>
        <translation>用户: </translation>
    </message>
    <message>
        <source>Choose area</source>
        <translation>线路选择</translation>
    </message>
    <message>
        <source>Global</source>
        <translation>全局模式</translation>
    </message>
    <message>
        <source>Speed will slow because of global modal, Are you sure?</source>
        <translation>确定要开启全局模式，
这样访问本地网络会慢的哦？</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>切换</translation>
    </message>
    <message>
        <source>ModifyPassword</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>ResumeAccount</source>
        <translation>恢复本机权益</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>手动更新</translation>
    </message>
    <message>
        <source>Contact</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Remember Me</source>
        <translation>记住Orvan</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言设置</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>开机启动</translation>
    </message>
    <message>
        <source>Connect at start</source>
        <translation>启动时自动连接</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>URL:</source>
        <translation>更新网址：</translation>
    </message>
    <message>
        <source>Get url from service</source>
        <translation>咨询客服获取到的地址</translation>
    </message>
    <message>
        <source>This address cannot be used: please enter an https:// address (plain http:// only for this computer).</source>
        <translation>此地址不可用：请输入 https:// 开头的地址（http:// 仅限本机使用）。</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>用户：</translation>
    </message>
    <message>
        <source>Please input username.</source>
        <translation>请输入用户账号</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Please input password.</source>
        <translation>请输入用户密码</translation>
    </message>
    <message>
        <source>New password:</source>
        <translation>新密码：</translation>
    </message>
    <message>
        <source>Please input new password.</source>
        <translation>请输入新密码</translation>
    </message>
    <message>
        <source>Are you sure to resume account?</source>
        <translation>确定要恢复本机权益？</translation>
    </message>
    <message>
        <source>Launch at login could not be changed; the switch shows what is set now.</source>
        <translation>开机启动设置失败，开关显示的是当前实际状态。</translation>
    </message>
    <message>
        <source>The service answered without an account; nothing was changed. Please try again.</source>
        <translation>服务未返回账号信息，未做任何更改，请稍后重试。</translation>
    </message>
</context>
<context>
    <name>EngineCenter</name>
    <message>
        <source>Acceleration is off, but the engine did not close its open connections: %1</source>
        <translation>加速已关闭，但内核未能关闭已有的连接：%1</translation>
    </message>
</context>
<context>
    <name>Errors</name>
    <message>
        <source>Cannot create the folder for Orvan&apos;s data: %1</source>
        <translation>无法创建Orvan的数据文件夹：%1</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>Cannot open the engine library: %1</source>
        <translation>无法打开内核库：%1</translation>
    </message>
    <message>
        <source>The engine did not start its controller (no address returned)</source>
        <translation>内核未能启动控制器（未返回地址）</translation>
    </message>
    <message>
        <source>The engine returned a controller address that is not UTF-8</source>
        <translation>内核返回的控制器地址不是UTF-8文本</translation>
    </message>
    <message>
        <source>The application file %1 is missing; please reinstall Orvan</source>
        <translation>应用文件 %1 缺失，请重新安装Orvan</translation>
    </message>
    <message>
        <source>Cannot read the application file %1: %2</source>
        <translation>无法读取应用文件 %1：%2</translation>
    </message>
    <message>
        <source>The engine library has no function %1</source>
        <translation>内核库缺少函数 %1</translation>
    </message>
    <message>
        <source>The engine controller did not take %1 in time</source>
        <translation>内核控制器未能及时接收 %1</translation>
    </message>
    <message>
        <source>The engine controller answered %1 with figures that cannot be read</source>
        <translation>内核控制器对 %1 的回答中的数据无法读取</translation>
    </message>
    <message>
        <source>The engine controller did not answer %1 in time</source>
        <translation>内核控制器未能及时响应 %1</translation>
    </message>
    <message>
        <source>The engine controller could not be reached for %1: %2</source>
        <translation>无法连接内核控制器（%1）：%2</translation>
    </message>
    <message>
        <source>The engine controller refused %1 with status %2: %3</source>
        <translation>内核控制器拒绝了 %1（状态 %2）：%3</translation>
    </message>
    <message>
        <source>The server description has no text &quot;%1&quot;</source>
        <translation>服务器信息缺少文本“%1”</translation>
    </message>
    <message>
        <source>The server description has no whole number &quot;%1&quot;</source>
        <translation>服务器信息缺少整数“%1”</translation>
    </message>
    <message>
        <source>%1 cannot be decrypted: %2</source>
        <translation>%1 无法解密：%2</translation>
    </message>
    <message>
        <source>Cannot connect to the engine; please restart the app.</source>
        <translation>无法连接到内核，请尝试重启应用</translation>
    </message>
</context>
<context>
    <name>NetworkWatch</name>
    <message>
        <source>The engine stopped answering after the network changed: acceleration is off and the proxy settings are restored. Please restart the app.</source>
        <translation>网络变化后内核停止响应：加速已关闭，代理设置已恢复。请尝试重启应用。</translation>
    </message>
</context>
<context>
    <name>SystemProxy</name>
    <message>
        <source>Cannot change the KDE proxy settings: kwriteconfig is not installed.</source>
        <translation>无法更改KDE代理设置：未安装kwriteconfig。</translation>
    </message>
    <message>
        <source>Could not run %1: %2</source>
        <translation>无法运行 %1：%2</translation>
    </message>
    <message>
        <source>%1 failed (exit code %2): %3</source>
        <translation>%1 执行失败（退出码 %2）：%3</translation>
    </message>
    <message>
        <source>no answer within %1 seconds</source>
        <translation>%1 秒内无响应</translation>
    </message>
    <message>
        <source>There is no enabled network service to set the proxy for.</source>
        <translation>没有可设置代理的已启用网络服务。</translation>
    </message>
    <message>
        <source>The GNOME proxy settings (%1) are not installed.</source>
        <translation>未安装GNOME代理设置（%1）。</translation>
    </message>
    <message>
        <source>The GNOME proxy setting %1 has no key %2.</source>
        <translation>GNOME代理设置 %1 中没有键 %2。</translation>
    </message>
    <message>
        <source>The saved proxy settings were made by the %1 setter, which this system does not have.</source>
        <translation>保存的代理设置由本系统没有的 %1 设置程序写入。</translation>
    </message>
    <message>
        <source>The proxy settings are being put back by another Orvan process; please try again in a moment.</source>
        <translation>另一个Orvan加速器进程正在恢复代理设置，请稍后再试。</translation>
    </message>
    <message>
        <source>The system refused to change the proxy setting %1 %2.</source>
        <translation>系统拒绝更改代理设置 %1 %2。</translation>
    </message>
</context>
<context>
    <name>CredentialStore</name>
    <message>
        <source>The system&apos;s credential store cannot be used (error %1).</source>
        <translation>无法使用系统的凭据存储（错误 %1）。</translation>
    </message>
</context>
<context>
    <name>Capture</name>
    <message>
        <source>A part Orvan needs to capture all apps is not installed: %1</source>
        <translation>Orvan加速器接管所有应用所需的组件未安装：%1</translation>
    </message>
    <message>
        <source>Orvan was not authorized to capture the traffic of all apps. %1</source>
        <translation>Orvan加速器未获授权接管所有应用的流量。%1</translation>
    </message>
    <message>
        <source>The authorization was cancelled; the traffic of all apps is not captured.</source>
        <translation>授权已取消，未接管所有应用的流量。</translation>
    </message>
    <message>
        <source>Orvan could not capture the traffic of all apps: %1</source>
        <translation>Orvan加速器无法接管所有应用的流量：%1</translation>
    </message>
    <message>
        <source>Capturing the traffic of all apps is not available here.</source>
        <translation>此系统暂不支持接管所有应用的流量。</translation>
    </message>
    <message>
        <source>exit code %1: %2</source>
        <translation>退出码 %1：%2</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>未说明原因</translation>
    </message>
    <message>
        <source>the device was not handed over</source>
        <translation>未收到网络设备</translation>
    </message>
</context>
</TS>
