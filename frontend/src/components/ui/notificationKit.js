// The widget kit's notification with its styles, loaded with the first toast.
export { ElNotification } from 'element-plus'
import 'element-plus/es/components/notification/style/css'
